// The seccomp allow-list in the code and its table in docs/robustness.md
// must stay one list: a call added to the filter without a reason written
// down, or a reason left for a call no longer allowed, fails here. And the
// worker's filter compiled ahead of time is, once made for a pid, the one
// compiled for that pid.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "reader/sandbox.h"
#include "support/support.h"

namespace {

using Names = std::set<std::string>;

constexpr char kCallCharacters[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
constexpr char kNameCharacters[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  return first == std::string::npos ? "" : text.substr(first);
}

// Every call the shipped filter has a rule for, in any role: the names in
// SCMP_SYS(...) outside comments and outside what only sanitized builds get.
Names callsInTheCode(const std::string& source) {
  Names names;
  // Per open conditional: whether it leaves its lines out, and whether it is
  // on TAGPROBE_SANITIZED (whose #else flips that).
  std::vector<std::pair<bool, bool>> open;
  for (const std::string& raw : linesOf(source)) {
    const std::string line = trimmed(raw);
    if (line.rfind('#', 0) == 0) {
      const bool sanitized = line.find("TAGPROBE_SANITIZED") != std::string::npos;
      if (line.rfind("#if", 0) == 0) {
        // #ifdef or #if defined(...) of it leaves out; #ifndef or a ! keeps.
        const bool out =
            sanitized && line.rfind("#ifndef", 0) != 0 && line.find('!') == std::string::npos;
        open.emplace_back(out, sanitized);
      } else if (line.rfind("#else", 0) == 0 && !open.empty() && open.back().second) {
        open.back().first = !open.back().first;
      } else if (line.rfind("#endif", 0) == 0 && !open.empty()) {
        open.pop_back();
      }
      continue;
    }
    bool left = false;
    for (const auto& [out, onSanitized] : open) left = left || out;
    if (left) continue;
    const std::string code = line.substr(0, line.find("//"));
    for (std::size_t at = code.find("SCMP_SYS"); at != std::string::npos;
         at = code.find("SCMP_SYS", at + 1)) {
      std::size_t name = code.find_first_not_of(" \t", at + 8);
      if (name == std::string::npos || code[name] != '(') continue;
      name = code.find_first_not_of(" \t", name + 1);
      if (name == std::string::npos) continue;
      const std::size_t after = code.find_first_not_of(kNameCharacters, name);
      names.insert(code.substr(name, after - name));
    }
  }
  return names;
}

// The call names in backquotes in TEXT: lower case, digits and underscores,
// which leaves out flags (`O_WRONLY`) and functions (`raise()`).
void addCallNames(const std::string& text, Names& names) {
  for (std::size_t open = text.find('`'); open != std::string::npos;) {
    const std::size_t close = text.find('`', open + 1);
    if (close == std::string::npos) break;
    const std::string quoted = text.substr(open + 1, close - open - 1);
    if (!quoted.empty() && quoted.find_first_not_of(kCallCharacters) == std::string::npos) {
      names.insert(quoted);
    }
    open = text.find('`', close + 1);
  }
}

// The calls that "The allow-list and why" gives a reason for: the first
// column of its table, and the paragraph on what the supervisor alone adds.
Names callsInTheDocs(const std::string& doc) {
  Names names;
  bool inSection = false;
  bool inTable = false;
  std::string paragraph;
  const auto endParagraph = [&] {
    if (paragraph.find("the filter adds") != std::string::npos) addCallNames(paragraph, names);
    paragraph.clear();
  };
  for (const std::string& raw : linesOf(doc)) {
    const std::string line = trimmed(raw);
    if (line.rfind("#", 0) == 0) {
      endParagraph();
      inSection = line.find("The allow-list and why") != std::string::npos;
      continue;
    }
    if (!inSection) continue;
    if (line.rfind("|", 0) == 0) {
      // The header names no call; the rule under it has no letters.
      if (inTable) addCallNames(line.substr(0, line.find('|', 1)), names);
      inTable = true;
      continue;
    }
    inTable = false;
    if (line.empty()) {
      endParagraph();
    } else {
      paragraph += " " + line;
    }
  }
  endParagraph();
  return names;
}

std::string listed(const Names& names) {
  std::string text;
  for (const std::string& name : names) text += " " + name;
  return text;
}

TEST(Sandbox, TheCodeAndTheDocsNameTheSameSystemCalls) {
  const Names code =
      callsInTheCode(testing_support::readFile(TAGPROBE_SOURCE_DIR "/src/reader/sandbox.cpp"));
  const Names docs =
      callsInTheDocs(testing_support::readFile(TAGPROBE_SOURCE_DIR "/docs/robustness.md"));
  // Enough found on both sides that a parse gone wrong cannot pass.
  for (const char* call : {"read", "openat", "exit_group", "futex", "getdents64"}) {
    EXPECT_TRUE(code.count(call)) << call << " in the code:" << listed(code);
    EXPECT_TRUE(docs.count(call)) << call << " in the docs:" << listed(docs);
  }
  Names onlyInCode, onlyInDocs;
  for (const std::string& name : code) {
    if (!docs.count(name)) onlyInCode.insert(name);
  }
  for (const std::string& name : docs) {
    if (!code.count(name)) onlyInDocs.insert(name);
  }
  EXPECT_TRUE(onlyInCode.empty()) << "allowed without a reason in the docs:" << listed(onlyInCode);
  EXPECT_TRUE(onlyInDocs.empty()) << "in the docs but not in the filter:" << listed(onlyInDocs);
  // What no role may call, whatever the docs came to say.
  for (const char* call :
       {"execve", "execveat", "socket", "connect", "ptrace", "fork", "vfork", "mount", "bpf"}) {
    EXPECT_FALSE(code.count(call)) << call;
  }
}

// A worker forked from the zygote loads the filter the zygote compiled, with
// its own pid patched in: byte for byte what it would compile itself, for
// any pid, down to the highest the kernel hands out; and a filter made for
// one pid is not another's, so the pid is really in it.
TEST(Sandbox, MadeForAPidIsTheFilterCompiledForIt) {
  constexpr int kChannel = 3;
  if (tagprobe::workerFilterBytes(1, kChannel, false).empty()) {
    GTEST_SKIP() << "built without the sandbox";
  }
  tagprobe::prepareSandbox(kChannel);
  for (const pid_t pid : {1, 2, 4242, 65535, 65536, 4194304}) {
    SCOPED_TRACE(pid);
    const std::string fresh = tagprobe::workerFilterBytes(pid, kChannel, false);
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(tagprobe::workerFilterBytes(pid, kChannel, true), fresh);
    EXPECT_NE(tagprobe::workerFilterBytes(pid + 1, kChannel, false), fresh);
  }
  // A worker whose channel is elsewhere compiles its own.
  EXPECT_EQ(tagprobe::workerFilterBytes(4242, kChannel + 1, true), "");
}

}  // namespace
