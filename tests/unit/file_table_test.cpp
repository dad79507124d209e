#include "supervision/file_table.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <vector>

namespace tagprobe {
namespace {

using State = FileTable::State;
using std::chrono::seconds;

FileToRead file(std::uint64_t id) {
  FileToRead one;
  one.file = FileId{id};
  one.path = "f" + std::to_string(id);
  return one;
}

UniqueFd someFile() { return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

// Each file is in one state at a time, and the counts of every state add up
// to the files held, whatever way they go.
TEST(FileTable, EachFileIsInOneStateAndTheCountsAddUp) {
  FileTable table;
  for (std::uint64_t id = 1; id <= 5; ++id) table.add(file(id), State::kOpening, seconds(id));
  table.add(file(9), State::kUnopened, seconds(9));
  const auto counts = [&] {
    return std::vector<std::size_t>{table.count(State::kUnopened), table.count(State::kOpening),
                                    table.count(State::kOpened), table.count(State::kGiven)};
  };
  EXPECT_EQ(counts(), (std::vector<std::size_t>{1, 5, 0, 0}));
  table.opened(FileId{3}, someFile(), 30);
  table.opened(FileId{2}, someFile(), 20);
  EXPECT_EQ(counts(), (std::vector<std::size_t>{1, 3, 2, 0}));
  EXPECT_EQ(table.firstOpened(), FileId{2});
  EXPECT_EQ(table.earliestOpening()->file, FileId{1});
  EXPECT_EQ(table.earliestOpening()->since, seconds(1));
  table.give(FileId{2}, 7);
  EXPECT_EQ(table.find(FileId{2})->reader, 7U);
  EXPECT_EQ(table.firstOpened(), FileId{3});
  EXPECT_EQ(counts(), (std::vector<std::size_t>{1, 3, 1, 1}));
  // Its reader gone, a file waits for another, with the descriptor it had.
  table.giveBack(FileId{2});
  EXPECT_EQ(table.firstOpened(), FileId{2});
  EXPECT_TRUE(table.find(FileId{2})->fd);
  EXPECT_EQ(table.find(FileId{2})->size, 20);
  EXPECT_EQ(counts(), (std::vector<std::size_t>{1, 3, 2, 0}));
  // A file not given stays as it is when given back.
  table.giveBack(FileId{4});
  EXPECT_EQ(table.find(FileId{4})->state, State::kOpening);
  std::vector<UniqueFd> closing;
  table.finish(FileId{2}, closing);
  table.finish(FileId{1}, closing);
  EXPECT_EQ(table.find(FileId{2}), nullptr);
  EXPECT_EQ(closing.size(), 1U);  // only the file opened had a descriptor
  EXPECT_EQ(counts(), (std::vector<std::size_t>{1, 2, 1, 0}));
  EXPECT_EQ(table.size(), 4U);
  EXPECT_EQ(table.inState(State::kOpening), (std::vector<FileId>{FileId{4}, FileId{5}}));
  EXPECT_EQ(table.inState(State::kUnopened), (std::vector<FileId>{FileId{9}}));
}

TEST(FileTable, EveryFileIsTakenBackInOrderWithItsDescriptorToBeClosed) {
  FileTable table;
  for (const std::uint64_t id : {4, 2, 8, 6}) table.add(file(id), State::kOpening, seconds(1));
  table.opened(FileId{8}, someFile(), 1);
  table.give(FileId{8}, 0);
  table.opened(FileId{2}, someFile(), 1);
  std::vector<UniqueFd> closing;
  const std::vector<FileToRead> held = table.takeAll(closing);
  ASSERT_EQ(held.size(), 4U);
  for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(held[i].file, FileId{2 + 2 * i});
  EXPECT_EQ(held[0].path, "f2");
  EXPECT_EQ(closing.size(), 2U);
  EXPECT_EQ(table.size(), 0U);
  EXPECT_EQ(table.count(State::kGiven), 0U);
  EXPECT_EQ(table.firstOpened(), std::nullopt);
  EXPECT_EQ(table.earliestOpening(), std::nullopt);
}

}  // namespace
}  // namespace tagprobe
