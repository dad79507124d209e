#include "command/refusing_reader.h"

#include <utility>
#include <vector>

namespace tagprobe {

namespace {

class RefusingReader final : public FileReader {
 public:
  explicit RefusingReader(const std::string& why)
      : reason_("not read: no sandboxed reader could start" +
                (why.empty() ? "" : " (" + why + ")")) {}

  // Every file takes no time: as many as there are room for at once.
  Capacity capacity() const override { return {kRoom - refused_.size(), kRoom, false}; }

  void give(FileToRead file) override {
    FileDone done;
    done.file = file.file;
    done.read.error = reason_;
    refused_.push_back(std::move(done));
  }

  void endOfFiles() override {}
  bool inProgress(FileId) const override { return false; }

  // Not looked up at all: each may name any file.
  void lookUp(std::vector<std::string> paths, Nanoseconds) override {
    lookedUp_ = static_cast<int>(paths.size());
  }

  // A folder is not listed either: it says so, as a file does.
  void list(ListRequest request) override {
    ListingPiece piece;
    piece.key = request.key;
    piece.done = true;
    piece.error = reason_;
    listed_.push_back(std::move(piece));
  }

  void wait(const WaitFor&, ReaderNews& news) override {
    for (ListingPiece& piece : listed_) news.listed.push_back(std::move(piece));
    listed_.clear();
    for (FileDone& done : refused_) news.done.push_back(std::move(done));
    refused_.clear();
    if (lookedUp_ >= 0) news.lookedUp = LookedUpPaths{{}, lookedUp_};
    lookedUp_ = -1;
  }

  std::vector<FileToRead> takeBack() override { return {}; }
  void finish(int) override {}

 private:
  static constexpr std::size_t kRoom = 256;
  std::string reason_;
  std::vector<FileDone> refused_;
  std::vector<ListingPiece> listed_;
  int lookedUp_ = -1;  // the paths of a look-up asked for, to answer unknown
};

}  // namespace

std::unique_ptr<FileReader> refusingReader(const std::string& why) {
  return std::make_unique<RefusingReader>(why);
}

}  // namespace tagprobe
