// A FUSE file system that mirrors a folder read-only and stands in for a dead
// share or a failing disk: a file whose name holds "stall-read" never answers
// a read, one that holds "stall-open" never answers an open, one that holds
// "stall-lookup" never answers the look-up of its name (so that not even
// stat() of it returns), and one that holds "eio" fails every read with EIO. "-o delay=MS" delays
// every request. Usage: stall_fs SOURCE MOUNTPOINT [-o delay=MS[,FUSE-OPTION...]] It runs in the
// foreground until it is killed or unmounted.
#define FUSE_USE_VERSION 312

#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// As many requests at once as a network share's client keeps in flight.
constexpr unsigned kThreads = 64;

struct State {
  std::string source;
  long delayMs = 0;
  std::mutex lock;
  // Inode numbers by path below the source ("" is the root, inode 1); never
  // forgotten, which a test's few files can afford.
  std::vector<std::string> paths{""};
  std::map<std::string, fuse_ino_t> inodes{{"", FUSE_ROOT_ID}};
};

State state;

void delay() {
  if (state.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(state.delayMs));
}

bool named(const std::string& path, const char* word) {
  return path.substr(path.rfind('/') + 1).find(word) != std::string::npos;
}

bool pathOf(fuse_ino_t ino, std::string& path) {
  const std::lock_guard<std::mutex> hold(state.lock);
  if (ino < FUSE_ROOT_ID || ino > state.paths.size()) return false;
  path = state.paths[ino - FUSE_ROOT_ID];
  return true;
}

fuse_ino_t inodeOf(const std::string& path) {
  const std::lock_guard<std::mutex> hold(state.lock);
  const auto known = state.inodes.find(path);
  if (known != state.inodes.end()) return known->second;
  state.paths.push_back(path);
  const fuse_ino_t ino = state.paths.size();
  state.inodes.emplace(path, ino);
  return ino;
}

std::string real(const std::string& path) { return state.source + path; }

int statOf(const std::string& path, fuse_ino_t ino, struct stat& st) {
  if (::stat(real(path).c_str(), &st) != 0) return errno;
  st.st_ino = ino;
  // Read-only, whatever the source allows.
  st.st_mode &= static_cast<mode_t>(~0222);
  return 0;
}

// Requests that must never be answered are dropped: the kernel keeps waiting
// for them, and no thread of ours is held, so the other files are served.
void neverAnswer(fuse_req_t) {}

void onInit(void*, fuse_conn_info* conn) {
  // Read-ahead of a stalled file stays pending as background requests; room
  // for many, so that the other files' read-ahead is not queued behind them.
  conn->max_background = 256;
  // Look-ups in a folder side by side, as a network share's are: one that
  // never answers holds up no other name of its folder.
  if ((conn->capable & FUSE_CAP_PARALLEL_DIROPS) != 0) conn->want |= FUSE_CAP_PARALLEL_DIROPS;
}

void onLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  if (std::strstr(name, "stall-lookup") != nullptr) {
    neverAnswer(req);
    return;
  }
  delay();
  std::string dir;
  if (!pathOf(parent, dir)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  const std::string path = dir + "/" + name;
  fuse_entry_param entry{};
  entry.ino = inodeOf(path);
  const int error = statOf(path, entry.ino, entry.attr);
  if (error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  entry.attr_timeout = 1.0;
  entry.entry_timeout = 1.0;
  fuse_reply_entry(req, &entry);
}

void onGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  delay();
  std::string path;
  struct stat st = {};
  const int error = pathOf(ino, path) ? statOf(path, ino, st) : ENOENT;
  if (error != 0) {
    fuse_reply_err(req, error);
  } else {
    fuse_reply_attr(req, &st, 1.0);
  }
}

void onOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  delay();
  std::string path;
  if (!pathOf(ino, path)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  if ((fi->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(req, EROFS);
    return;
  }
  if (named(path, "stall-open")) {
    neverAnswer(req);
    return;
  }
  const int fd = ::open(real(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fi->fh = static_cast<uint64_t>(fd);
  fuse_reply_open(req, fi);
}

void onRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi) {
  delay();
  std::string path;
  pathOf(ino, path);
  if (named(path, "stall-read")) {
    neverAnswer(req);
    return;
  }
  if (named(path, "eio")) {
    fuse_reply_err(req, EIO);
    return;
  }
  std::vector<char> bytes(size);
  const ssize_t got = ::pread(static_cast<int>(fi->fh), bytes.data(), size, off);
  if (got < 0) {
    fuse_reply_err(req, errno);
  } else {
    fuse_reply_buf(req, bytes.data(), static_cast<size_t>(got));
  }
}

void onRelease(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  fuse_reply_err(req, 0);
}

// A folder's names, taken when it is opened.
struct Listing {
  std::vector<std::string> names;
  std::vector<mode_t> types;
};

void onOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  delay();
  std::string path;
  if (!pathOf(ino, path)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  DIR* dir = ::opendir(real(path).c_str());
  if (!dir) {
    fuse_reply_err(req, errno);
    return;
  }
  auto listing = std::make_unique<Listing>();
  while (const dirent* entry = ::readdir(dir)) {
    listing->names.emplace_back(entry->d_name);
    listing->types.push_back(static_cast<mode_t>(DTTOIF(entry->d_type)));
  }
  ::closedir(dir);
  fi->fh = reinterpret_cast<uint64_t>(listing.release());
  fuse_reply_open(req, fi);
}

void onReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi) {
  delay();
  std::string dir;
  pathOf(ino, dir);
  const auto* listing = reinterpret_cast<const Listing*>(fi->fh);
  std::vector<char> buffer(size);
  size_t used = 0;
  for (auto next = static_cast<size_t>(off); next < listing->names.size(); ++next) {
    // Only the inode and the type are read, and readdir(3) hides inode 0.
    const std::string& name = listing->names[next];
    struct stat st = {};
    st.st_ino = name == "." || name == ".." ? ino : inodeOf(dir + "/" + name);
    st.st_mode = listing->types[next];
    const size_t need = fuse_add_direntry(req, buffer.data() + used, size - used, name.c_str(), &st,
                                          static_cast<off_t>(next + 1));
    if (need > size - used) break;
    used += need;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void onReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  delete reinterpret_cast<Listing*>(fi->fh);
  fuse_reply_err(req, 0);
}

void onStatfs(fuse_req_t req, fuse_ino_t) {
  delay();
  struct statvfs st = {};
  if (::statvfs(state.source.c_str(), &st) != 0) {
    fuse_reply_err(req, errno);
  } else {
    fuse_reply_statfs(req, &st);
  }
}

int usage() {
  std::fprintf(stderr, "usage: stall_fs SOURCE MOUNTPOINT [-o delay=MS[,FUSE-OPTION...]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "-o") == 0)) return usage();
  char* source = ::realpath(argv[1], nullptr);
  if (!source) {
    std::perror(argv[1]);
    return 1;
  }
  state.source = source;
  std::free(source);
  if (state.source == "/") state.source.clear();

  // Our own option taken out, the others passed on to FUSE.
  std::string options = "ro,default_permissions,fsname=stall_fs,subtype=stall_fs";
  if (argc == 5) {
    std::string list = argv[4];
    for (std::size_t start = 0; start <= list.size();) {
      std::size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      const std::string option = list.substr(start, end - start);
      if (option.rfind("delay=", 0) == 0) {
        state.delayMs = std::strtol(option.c_str() + 6, nullptr, 10);
      } else if (!option.empty()) {
        options += "," + option;
      }
      start = end + 1;
    }
  }

  fuse_lowlevel_ops ops{};
  ops.init = onInit;
  ops.lookup = onLookup;
  ops.getattr = onGetattr;
  ops.open = onOpen;
  ops.read = onRead;
  ops.release = onRelease;
  ops.opendir = onOpendir;
  ops.readdir = onReaddir;
  ops.releasedir = onReleasedir;
  ops.statfs = onStatfs;

  std::string program = argv[0];
  std::string dashO = "-o";
  char* fuseArgv[] = {program.data(), dashO.data(), options.data(), nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, fuseArgv);
  fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  if (!session) return 1;
  int status = 1;
  if (fuse_set_signal_handlers(session) == 0) {
    if (fuse_session_mount(session, argv[2]) == 0) {
      // Many threads: a slow request must not hold up the others, and a share
      // serves many requests at once (libfuse's default is 10 threads).
      fuse_loop_config* loop = fuse_loop_cfg_create();
      fuse_loop_cfg_set_max_threads(loop, kThreads);
      status = fuse_session_loop_mt(session, loop) == 0 ? 0 : 1;
      fuse_loop_cfg_destroy(loop);
      fuse_session_unmount(session);
    }
    fuse_remove_signal_handlers(session);
  }
  fuse_session_destroy(session);
  return status;
}
