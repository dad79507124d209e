// The pool's side of the opener: the files it is asked to open, the paths it
// is asked to look up, what it answers, and its replacement when it ends.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/file_reader.h"
#include "common/run_config.h"
#include "supervision/file_table.h"
#include "supervision/opener_handle.h"
#include "supervision/poll_set.h"

namespace tagprobe {

class FileOpening {
 public:
  // An opener with as many threads as THREADS says, started when the first
  // file or look-up comes; a listing has BUDGETS' wall-clock budget for each
  // of its pieces.
  FileOpening(int threads, const Budgets& budgets) : threads_(threads), budgets_(budgets) {}

  // Asks for FILE to be opened; false when no opener can start (broken()).
  bool open(const FileToRead& file);

  // Asks for PATHS to be looked up, by BY; the answer comes by lookedUp().
  void lookUp(const std::vector<std::string>& paths, Nanoseconds by);
  // When the look-up under way gives up on its paths not answered; max when
  // there is none.
  Nanoseconds lookUpDeadline() const { return lookUp_ ? lookUp_->by : Nanoseconds::max(); }
  // The answer to lookUp(), once every path is answered or its time is up
  // at NOW, taken.
  std::optional<LookedUpPaths> lookedUp(Nanoseconds now);
  bool lookingUp() const { return lookUp_.has_value(); }
  bool listing() const { return !listings_.empty() || !listed_.empty(); }

  // Asks for REQUEST's folder listed (FileReader::list()) at NOW; its pieces
  // come by takeListed().
  void list(const ListRequest& request, Nanoseconds now);
  // The pieces of listings answered, and made for listings that overran
  // their budget at NOW, taken.
  std::vector<ListingPiece> takeListed(Nanoseconds now);
  // When a listing overruns its budget next; max when none is under way.
  Nanoseconds listingDeadline() const;

  // Sends the requests the channel takes, never waiting, and adds the
  // opener's channel to POLL.
  void sendPending() { opener_.sendPending(); }
  void addTo(PollSet& poll) const;

  // Takes what the opener answered: the files opened go to TABLE, opened;
  // the files that could not be, to FAILED with their reason. A file whose
  // descriptor this process had no room for waits for room (askForLost());
  // lost again while ROOM_TO_COME is false (no other file holds a
  // descriptor that will be given back), no file can be read here at all:
  // the opening is broken, for want of descriptors. An opener
  // gone is replaced, and asked again for the files TABLE has it opening,
  // but not for the look-ups, which are left unknown.
  void takeAnswers(FileTable& table, std::vector<FileDone>& failed, bool roomToCome);

  // Looks at whether the opener answers while it owes answers (TABLE has
  // files it is opening, or a look-up waits): one quiet for
  // schedule::kHelperQuiet is pinged, and one that does not answer the ping
  // within its patience (schedule::helperPatience(): stopped, starved,
  // stuck) is replaced, as
  // takeAnswers() replaces one gone. When to look again, at the latest.
  Nanoseconds watch(Nanoseconds now, FileTable& table);

  // Asks again for as many as ROOM of the files whose descriptors were
  // lost, in order (TABLE has them opening still).
  void askForLost(FileTable& table, std::size_t room);
  bool hasLost() const { return !waitingForRoom_.empty(); }
  std::size_t lostCount() const { return waitingForRoom_.size(); }

  // Whether a descriptor was lost for want of room since the last call:
  // this process is to hold fewer files.
  bool takeRanOutOfDescriptors() { return std::exchange(ranOut_, false); }

  // Whether no opener can be had, and why.
  bool broken() const { return !whyBroken_.empty(); }
  const std::string& whyBroken() const { return whyBroken_; }

  // Ends the opener.
  void retire() { opener_.retire(); }

 private:
  bool start();
  void finishLookUp();
  // Ends the opener, and starts another, asked for what TABLE has it
  // opening, each file's wall-clock budget starting anew at NOW: it waited
  // on the opener, not on its open. The look-up under way is left unknown.
  void replace(FileTable& table, Nanoseconds now);
  // It is asked for something: it owes answers from now on, if it owed none.
  void startOwing();

  // The paths of a lookUp(), and what has come of them.
  struct PendingLookUp {
    Nanoseconds by = Nanoseconds::max();
    std::size_t waiting = 0;  // look-ups not yet answered
    LookedUpPaths found;
  };

  // A listing under way: what was asked, by which of its keys on the
  // channel (a new one each time it is asked again), and how far it is.
  struct Listing {
    ListRequest request;
    std::uint32_t asked = 0;  // the key its pieces come under now
    Nanoseconds since{0};     // when it was asked, or its last piece came
    std::uint32_t named = 0;  // the entries named so far
    bool allNamed = false;
    std::set<std::uint32_t> unresolved;    // entries named whose look-up is to come
    std::optional<std::uint32_t> looking;  // the entry being looked up, and its name
    std::string lookingAt;
  };
  // Asks LISTING of the opener again, for the entries not yet named and the
  // look-ups not yet made from LOOK_FROM on.
  void ask(Listing& listing, std::uint32_t lookFrom, Nanoseconds now);
  // What a piece of LISTING tells of it.
  static void follow(Listing& listing, const ListingPiece& piece);

  int threads_;
  Budgets budgets_;
  Opener opener_;
  std::map<std::uint32_t, Listing> listings_;     // by the asker's key
  std::map<std::uint32_t, std::uint32_t> asked_;  // the asker's key, by the channel's
  std::uint32_t nextAsked_ = 1;
  std::vector<ListingPiece> listed_;  // answered, not yet taken
  std::optional<PendingLookUp> lookUp_;
  std::optional<LookedUpPaths> answered_;  // a look-up whole, not yet taken
  std::vector<OpenedInput> opened_;        // kept from call to call, to grow once
  std::vector<LookedUp> found_;            // likewise
  std::vector<FileId> lost_;               // likewise
  std::deque<FileId> waitingForRoom_;      // lost once, to be asked for again
  bool ranOut_ = false;
  int endsInARow_ = 0;                     // ends of the opener without an answer
  std::optional<Nanoseconds> pinged_;      // when it was asked whether it is there
  std::optional<Nanoseconds> owingSince_;  // since when it has owed answers, unbroken
  std::string whyBroken_;
};

}  // namespace tagprobe
