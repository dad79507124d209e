/*
 * Writes a cover through an open directory descriptor and checks the file's bytes, then makes the
 * write fail and checks the message and the failure flag.
 */
#include "write/cover_export.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "common/unique_fd.h"
#include "support/support.h"

namespace tagprobe {
namespace {

using testing_support::readFile;
using testing_support::TempDir;

TEST(ExportCover, WritesTheCoverIntoTheGivenDirectoryOrReportsWhyNot) {
  TempDir dir;
  const UniqueFd dirFd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  std::ostringstream err;
  Diagnostics diagnostics(err);
  CoverTarget target;
  // The target gets only the number; dirFd keeps ownership and must outlive the export.
  target.dir = dirFd.get();
  exportCover("T__", "T__", "image", target, diagnostics);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(readFile(dir / "T__"), "image");

  // A directory removed while open refuses new entries, even to root.
  ASSERT_EQ(::mkdir((dir / "gone").c_str(), 0755), 0);
  // Opened before the rmdir, while the path still resolves.
  const UniqueFd gone(::open((dir / "gone").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(::rmdir((dir / "gone").c_str()), 0);
  target.dir = gone.get();
  exportCover("T__", "gone/T__", "image", target, diagnostics);
  // The message quotes the second argument, the name to show, not the file name.
  EXPECT_EQ(err.str(), "tagprobe: cannot write cover \"gone/T__\": No such file or directory\n");
  EXPECT_TRUE(diagnostics.anyFailed());
}

}  // namespace
}  // namespace tagprobe
