#include "read/read_stream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tfilestream.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "read/media_reader.h"
#include "report/file_report.h"
#include "support/hostile.h"
#include "support/support.h"
#include "write/cover_export.h"

namespace tagprobe {
namespace {

using testing_support::fixture;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// The library's own buffered stream, named by the path as ReadStream is: the
// way files were read before, and the reference ReadStream must match.
class LibraryStream : public TagLib::IOStream {
 public:
  LibraryStream(int fd, const char* path) : file_(fd, true), path_(path) {}
  TagLib::FileName name() const override { return path_; }
  TagLib::ByteVector readBlock(StreamSize length) override { return file_.readBlock(length); }
  void writeBlock(const TagLib::ByteVector& data) override { file_.writeBlock(data); }
  void insert(const TagLib::ByteVector& data, StreamStart start, StreamSize replace) override {
    file_.insert(data, start, replace);
  }
  void removeBlock(StreamStart start, StreamSize length) override {
    file_.removeBlock(start, length);
  }
  bool readOnly() const override { return true; }
  bool isOpen() const override { return file_.isOpen(); }
  void seek(StreamOffset offset, Position position) override { file_.seek(offset, position); }
  void clear() override { file_.clear(); }
  StreamOffset tell() const override { return file_.tell(); }
  StreamOffset length() override { return file_.length(); }
  void truncate(StreamOffset length) override { file_.truncate(length); }

 private:
  TagLib::FileStream file_;
  const char* path_;
};

// The two ways a stream is made: from a descriptor it owns and the size
// asked for just before, or from one it is lent and the size the file had
// when it was opened, which the stream checks itself.
enum class Made : unsigned char { kOwning, kLent };

// A stream over PATH, made as MADE; FD keeps the lent descriptor.
ReadStream openReadStream(const std::string& path, Made made, UniqueFd& fd) {
  fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info = {};
  ::fstat(fd.get(), &info);
  if (made == Made::kOwning) return ReadStream(std::move(fd), info.st_size, path.c_str());
  return ReadStream(fd.get(), ReadStream::SizeWhenOpened{info.st_size}, path.c_str());
}

TEST(ReadStream, MovesAndReadsAsTheLibrarysOwnStreamDoes) {
  TempDir dir;
  std::string bytes(3 * ReadStream::kBlockSize + 123, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  writeFile(dir / "file", bytes);
  const std::string path = dir / "file";
  for (const Made made : {Made::kOwning, Made::kLent}) {
    UniqueFd lent;
    ReadStream ours = openReadStream(path, made, lent);
    LibraryStream theirs(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path.c_str());
    using P = TagLib::IOStream::Position;
    const long long block = ReadStream::kBlockSize;
    // Seeks, each followed by a read of the given length.
    const struct {
      long long offset;
      P from;
      unsigned long read;
    } steps[] = {
        {0, P::Beginning, 4},
        {-2, P::Current, 10},
        {-100, P::Beginning, 1},
        {-5, P::End, 100},
        {0, P::Current, 100},
        {50, P::End, 10},
        {-1000000, P::End, 3},
        {3, P::Beginning, 0},
        {block - 3, P::Beginning, 6},
        {block * 2 - 1, P::Beginning, 2},
        {7, P::Beginning, 2 * ReadStream::kBlockSize + 5},
        {0, P::Beginning, 10000000},
        {block, P::Beginning, ReadStream::kBlockSize},
        {block * 3 + 100, P::Beginning, 100},
    };
    for (const auto& step : steps) {
      ours.seek(static_cast<StreamOffset>(step.offset), step.from);
      theirs.seek(static_cast<StreamOffset>(step.offset), step.from);
      ASSERT_EQ(ours.tell(), theirs.tell()) << step.offset;
      EXPECT_EQ(ours.readBlock(step.read), theirs.readBlock(step.read)) << step.offset;
      EXPECT_EQ(ours.tell(), theirs.tell()) << step.offset;
      EXPECT_EQ(ours.length(), theirs.length());
    }
    // Nothing is ever written.
    ours.writeBlock("xx");
    ours.insert("yy", 0, 0);
    ours.removeBlock(0, 10);
    ours.truncate(0);
    EXPECT_TRUE(ours.readOnly());
    EXPECT_EQ(readFile(path), bytes);
  }
}

// A file lent with the size it had when it was opened is read to the end it
// has when the stream first uses it, whether that is where it was, inside
// the block that held the end, or blocks away.
TEST(ReadStream, AFileThatChangedSinceItWasOpenedIsReadToTheEndItHasNow) {
  const std::size_t block = ReadStream::kBlockSize;
  const struct {
    const char* what;
    std::size_t opened, now;
  } cases[] = {
      {"unchanged", 1000, 1000},
      {"unchanged, of whole blocks", 2 * block, 2 * block},
      {"empty and unchanged", 0, 0},
      {"grown within its last block", 1000, 1128},
      {"grown by a byte past a whole block", block, block + 1},
      {"grown by blocks", block + 5, 4 * block + 7},
      {"grown from empty", 0, 300},
      {"shrunk within its last block", 1128, 1000},
      {"shrunk by blocks", 3 * block + 9, block - 1},
      {"emptied", 2 * block, 0},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::string bytes(c.now, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 509);
    writeFile(dir / "file", bytes);
    const UniqueFd fd(::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
    ReadStream stream(fd.get(), ReadStream::SizeWhenOpened{static_cast<off_t>(c.opened)}, "f");
    // The end first, as the library looks for tags there, then the whole.
    stream.seek(-3, TagLib::IOStream::End);
    EXPECT_EQ(stream.readBlock(3),
              TagLib::ByteVector(bytes.data() + (c.now < 3 ? 0 : c.now - 3),
                                 static_cast<unsigned int>(std::min<std::size_t>(c.now, 3))))
        << c.what;
    EXPECT_EQ(stream.length(), static_cast<StreamOffset>(c.now)) << c.what;
    stream.seek(0, TagLib::IOStream::Beginning);
    const TagLib::ByteVector whole = stream.readBlock(static_cast<unsigned long>(5 * block));
    EXPECT_EQ(std::string(whole.data(), whole.size()), bytes) << c.what;
    EXPECT_EQ(stream.error(), 0) << c.what;
  }
}

// The report of PATH, and the cover files it leaves, read through STREAM.
std::string reportThrough(TagLib::IOStream& stream, const TempDir& covers) {
  std::ostringstream out, err;
  Diagnostics diagnostics(err);
  CoverTarget target;
  const UniqueFd dir(::open(covers.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  target.dir = dir.get();
  try {
    FileRead read;
    read.info = readMedia(stream);
    for (const ReportStep& step : reportSteps("f", read, ReportSettings{})) {
      if (step.kind == ReportStep::Kind::kOutput) out << step.text;
      if (step.kind == ReportStep::Kind::kCover) {
        exportCover(step.text, step.shown, step.cover, target, diagnostics);
      }
      if (step.kind == ReportStep::Kind::kFailure) diagnostics.fileFailed("file", step.text);
    }
  } catch (const std::bad_alloc&) {
    out << "out of memory";
  }
  std::string result = out.str() + err.str();
  for (const std::string& name : covers.list()) {
    result += "\n[" + name + "] " + readFile(covers / name);
    ::unlink((covers / name).c_str());
  }
  return result;
}

// Every fixture and sample, hostile files that stop short of crashing, and
// a few thousand damaged copies under many extensions.
std::vector<std::string> differentialCorpus(const TempDir& dir) {
  std::vector<std::string> sources;
  for (const char* name : testing_support::kMediaFixtures) sources.push_back(fixture(name));
  for (const char* name : {"sample.m4a", "sample.mp3", "sample.flac", "sample.ogg"}) {
    sources.push_back(testing_support::sample(name));
  }
  std::vector<std::string> paths = sources;
  const std::string mpeg = readFile(fixture("base.mp3"));
  writeFile(dir / "moov.m4a", testing_support::nestedMoovAtoms(500));
  writeFile(dir / "chapters.mp3", testing_support::nestedChapterFrames(50, mpeg));
  writeFile(dir / "frames.mp3", testing_support::manySmallFrames(256 << 10, mpeg));
  writeFile(dir / "zeros.mp3", std::string(300 << 10, '\0'));
  for (const char* name : {"moov.m4a", "chapters.mp3", "frames.mp3", "zeros.mp3"}) {
    paths.push_back(dir / name);
  }
  std::mt19937 random(11);
  for (const std::string& source : sources) {
    const std::string name = source.substr(source.rfind('/') + 1);
    for (const auto& copy : testing_support::damagedCopies(name, readFile(source), 200, random)) {
      paths.push_back(dir / copy.name);
      writeFile(paths.back(), copy.bytes);
    }
  }
  return paths;
}

TEST(ReadStream, EveryReportIsTheSameAsThroughTheLibrarysOwnStream) {
  TempDir dir, covers;
  const std::vector<std::string> paths = differentialCorpus(dir);
  ASSERT_GT(paths.size(), 2000U);
  for (const std::string& path : paths) {
    LibraryStream theirs(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path.c_str());
    const std::string expected = reportThrough(theirs, covers);
    for (const Made made : {Made::kOwning, Made::kLent}) {
      UniqueFd lent;
      ReadStream ours = openReadStream(path, made, lent);
      EXPECT_EQ(reportThrough(ours, covers), expected) << path;
    }
  }
}

}  // namespace
}  // namespace tagprobe
