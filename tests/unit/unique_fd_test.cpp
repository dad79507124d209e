// Descriptors closed together close exactly those given, whatever lies
// between their numbers.
#include "common/unique_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace tagprobe {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesTheDescriptorsGivenAndNoneBetweenThem) {
  // Which of six descriptors opened one after the other are given; the
  // others must stay open.
  const struct {
    const char* what;
    std::vector<bool> given;
  } cases[] = {
      {"none", {false, false, false, false, false, false}},
      {"one", {false, false, true, false, false, false}},
      {"all, without a gap", {true, true, true, true, true, true}},
      {"some, without a gap", {false, true, true, true, false, false}},
      {"some, with gaps", {true, false, true, true, false, true}},
  };
  for (const auto& c : cases) {
    std::vector<int> numbers;
    std::vector<UniqueFd> fds;
    for (const bool given : c.given) {
      numbers.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      ASSERT_GE(numbers.back(), 0);
      if (given) fds.emplace_back(numbers.back());
    }
    // Given in another order than their numbers, with an empty one.
    std::reverse(fds.begin(), fds.end());
    fds.emplace_back();
    closeAll(fds);
    EXPECT_TRUE(fds.empty()) << c.what;
    for (std::size_t k = 0; k < numbers.size(); ++k) {
      EXPECT_EQ(isOpen(numbers[k]), !c.given[k]) << c.what << ", descriptor " << k;
      if (!c.given[k]) ::close(numbers[k]);
    }
  }
}

}  // namespace
}  // namespace tagprobe
