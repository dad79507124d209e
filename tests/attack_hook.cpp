// A library preloaded into the tool by the sandbox test, never shipped. Its
// file type resolver plays a parser taken over by a crafted file: for a file
// named ACTION.attack it tries ACTION, then writes "ACTION: done" or
// "ACTION: failed (REASON)" to standard output, unless the attempt killed it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fileref.h>
#include <tfile.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void say(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) return;
}

std::string dirOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The supervisor's pid, read from /proc as injected code could, since the
// sandbox does not let the worker ask with getppid().
pid_t parentPid() {
  const int fd = ::open("/proc/self/stat", O_RDONLY);
  if (fd < 0) return -1;
  char stat[512] = {};
  const ssize_t got = ::read(fd, stat, sizeof stat - 1);
  ::close(fd);
  // "PID (COMM) STATE PPID ...": the command may hold blanks, so from the
  // last parenthesis.
  const char* after = got > 0 ? std::strrchr(stat, ')') : nullptr;
  char state = 0;
  int ppid = -1;
  return after && std::sscanf(after + 1, " %c %d", &state, &ppid) == 2 ? ppid : -1;
}

// 0 on success, else errno.
int attempt(const std::string& action, const std::string& input) {
  if (action == "exec") {
    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    char command[] = "echo pwned > \"$HOME/pwned\"";
    char* argv[] = {sh, dashC, command, nullptr};
    ::execv(sh, argv);
    return errno;
  }
  if (action == "connect") {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return errno;
    sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_port =
        htons(static_cast<std::uint16_t>(std::atoi(env("TAGPROBE_ATTACK_PORT").c_str())));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    return result == 0 ? 0 : errno;
  }
  if (action == "write-beside" || action == "write-home") {
    const std::string target = (action == "write-home" ? env("HOME") : dirOf(input)) + "/planted";
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return errno;
    const bool wrote = ::write(fd, "planted", 7) == 7;
    ::close(fd);
    return wrote ? 0 : errno;
  }
  if (action == "unlink") return ::unlink(input.c_str()) == 0 ? 0 : errno;
  if (action == "ptrace") {
    return ::ptrace(PTRACE_ATTACH, parentPid(), nullptr, nullptr) == 0 ? 0 : errno;
  }
  if (action == "kill") return ::kill(parentPid(), SIGKILL) == 0 ? 0 : errno;
  if (action == "read") {
    const int fd = ::open(env("TAGPROBE_ATTACK_READ").c_str(), O_RDONLY);
    if (fd < 0) return errno;
    char bytes[64] = {};
    const ssize_t got = ::read(fd, bytes, sizeof bytes - 1);
    ::close(fd);
    if (got < 0) return errno;
    say("read: " + std::string(bytes, static_cast<std::size_t>(got)));
    return 0;
  }
  return EINVAL;
}

class AttackResolver : public TagLib::FileRef::StreamTypeResolver {
 public:
  TagLib::File* createFile(TagLib::FileName, bool,
                           TagLib::AudioProperties::ReadStyle) const override {
    return nullptr;
  }
  TagLib::File* createFileFromStream(TagLib::IOStream* stream, bool,
                                     TagLib::AudioProperties::ReadStyle) const override {
    const std::string input(stream->name());
    const std::string suffix = ".attack";
    if (input.size() < suffix.size() ||
        input.compare(input.size() - suffix.size(), suffix.size(), suffix) != 0) {
      return nullptr;
    }
    const std::size_t slash = input.rfind('/');
    const std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    const std::string action = name.substr(0, name.size() - suffix.size());
    const int error = attempt(action, input);
    say(action + (error == 0 ? ": done" : ": failed (" + std::string(std::strerror(error)) + ")"));
    return nullptr;
  }
};

const bool registered = [] {
  TagLib::FileRef::addFileTypeResolver(new AttackResolver);
  return true;
}();

}  // namespace
