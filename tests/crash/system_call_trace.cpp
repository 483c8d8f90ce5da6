// The system calls of a run as strace records them, and the rules of a durable replacement (see
// system_call_trace.h).
#include "system_call_trace.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace hopra::test {

namespace fs = std::filesystem;

// Turns the text of an strace log into calls and judges from them whether a file was replaced
// durably. parse_strace joins interrupted calls and hands them whole to parse_call. effects_of
// then reduces the calls to effects with absolute paths, one for each call and at the same index,
// and replacement_faults and renamed_over look for renames among these, the former also for the
// writes and flushes around them. bytes_written needs no working directory and reads the calls
// directly. The options built here limit what the checks can see: a call left out of the list
// never reaches them.
std::vector<std::string> strace_options(const std::string& output) {
  static const char* const calls[] = {"open",      "openat",    "openat2",  "creat",           "write",    "pwrite64",
                                      "writev",    "pwritev",   "pwritev2", "copy_file_range", "sendfile", "splice",
                                      "ftruncate", "fallocate", "fsync",    "fdatasync",       "rename",   "renameat",
                                      "renameat2", "unlink",    "unlinkat", "truncate",        "chdir",    "fchdir"};
  // "?" before a name: a call this architecture doesn't have (open, rename ... on some) is no error.
  std::string trace = "trace=";
  // The text still ends in '=' for the first name, so it gets no comma: "trace=?open,?openat,...".
  for (const char* call : calls) trace.append(trace.back() == '=' ? "?" : ",?").append(call);
  return {"-f", "-y", "-qq", "-e", "signal=none", "-e", trace, "-o", output};
}

namespace {

// Throws and never returns, so callers can go on after the test as if it held, and split_args may
// end on it without a return value.
[[noreturn]] void unreadable(const std::string& line, const std::string& why) {
  throw std::runtime_error("strace line not read (" + why + "): " + line);
}

// The arguments between the parentheses that open at `open`, split at the commas outside quotes and
// brackets; `end` receives the place after the closing parenthesis.
std::vector<std::string> split_args(const std::string& text, size_t open, size_t& end, const std::string& line) {
  std::vector<std::string> args;
  std::string current;
  // The closing characters awaited, not the opening ones, so that one comparison with the last
  // tells whether a bracket ends; any other closer inside is plain text.
  std::string closers;  // the brackets open, innermost last
  bool quoted = false;
  for (size_t at = open + 1; at < text.size(); ++at) {
    const char c = text[at];
    if (quoted) {
      current += c;
      // A backslash takes the next character with it, so that \" doesn't end the string. The
      // escapes stay in the argument as written; unquoted undoes them where a name is needed.
      if (c == '\\' && at + 1 < text.size()) {
        current += text[++at];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '(' || c == '[' || c == '{' || c == '<') {
      // '<' counts as a bracket because of the paths that -y adds: 3</w/a b/x,y.TMP> has a comma
      // but stays one argument.
      closers += c == '(' ? ')' : c == '[' ? ']' : c == '{' ? '}' : '>';
    } else if (!closers.empty() && c == closers.back()) {
      closers.pop_back();
    } else if (closers.empty() && c == ')') {
      // "()" gives no arguments rather than a single empty one.
      if (!current.empty() || !args.empty()) args.push_back(current);
      end = at + 1;
      return args;
    } else if (closers.empty() && c == ',') {
      args.push_back(current);
      current.clear();
      while (at + 1 < text.size() && text[at + 1] == ' ') ++at;
      continue;
    }
    current += c;
  }
  unreadable(line, "no end of the arguments");
}

// `text` is the whole call, joined if it was interrupted, and is kept for later messages; `line`
// is the raw line of the trace, used for errors here.
SystemCall parse_call(const std::string& text, const std::string& line) {
  SystemCall call;
  call.line = text;
  size_t at = 0;
  while (at < text.size() && (std::islower(static_cast<unsigned char>(text[at])) ||
                              std::isdigit(static_cast<unsigned char>(text[at])) || text[at] == '_'))
    ++at;
  // Lines such as "+++ exited with 0 +++" stop here, as they don't start with a name and a
  // parenthesis.
  if (at == 0 || at >= text.size() || text[at] != '(') unreadable(line, "no call");
  call.name = text.substr(0, at);
  size_t end = 0;
  call.args = split_args(text, at, end, line);
  while (end < text.size() && text[end] == ' ') ++end;
  // strace pads short calls with spaces before the "=", so the spaces are skipped first.
  if (text.compare(end, 2, "= ") != 0) unreadable(line, "no result");
  const std::string result = text.substr(end + 2);
  // A "?" stands where strace has no return value to show; it is taken as a failure, so the call
  // can't count as a successful flush or rename.
  if (result.rfind('?', 0) == 0) {
    call.result = -1;
    return call;
  }
  char* after = nullptr;
  // Base 0 reads decimal and 0x results alike. Text after the number, such as " ENOENT (No such
  // file or directory)", is left alone.
  call.result = std::strtoll(result.c_str(), &after, 0);
  if (after == result.c_str()) unreadable(line, "no number returned");
  if (*after == '<') {
    const size_t close = result.find('>', static_cast<size_t>(after - result.c_str()));
    if (close == std::string::npos) unreadable(line, "no end of the returned descriptor's path");
    // For "3</w/a>" the number ends at 1 and '>' is at 6, so 4 characters from 2 are taken:
    // "/w/a".
    call.result_path = result.substr(static_cast<size_t>(after - result.c_str()) + 1,
                                     close - static_cast<size_t>(after - result.c_str()) - 1);
  }
  return call;
}

}  // namespace

std::vector<SystemCall> parse_strace(const std::string& text) {
  std::vector<SystemCall> calls;
  // One entry for each id is enough, since a traced thread is inside one system call at a time.
  // Lines without an id share the empty key.
  std::map<std::string, std::string> unfinished;  // by process id
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    // "1234 call(...)" under -f with -o; "[pid 1234] call(...)" where strace writes to the terminal.
    std::string pid;
    size_t at = 0;
    if (line.rfind("[pid ", 0) == 0) at = 5;
    while (at < line.size() && line[at] == ' ') ++at;
    const size_t digits = at;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    // Digits count as a process id only with a space or ']' behind them; otherwise the line is
    // read from its start as a call without an id.
    if (at > digits && at < line.size() && (line[at] == ' ' || line[at] == ']')) {
      pid = line.substr(digits, at - digits);
      if (line[at] == ']') ++at;
      while (at < line.size() && line[at] == ' ') ++at;
    } else {
      at = 0;
    }
    std::string call = line.substr(at);
    static const std::string pause = " <unfinished ...>";
    if (call.size() >= pause.size() && call.compare(call.size() - pause.size(), pause.size(), pause) == 0) {
      unfinished[pid] = call.substr(0, call.size() - pause.size());
      continue;
    }
    if (call.rfind("<... ", 0) == 0) {
      const size_t resumed = call.find(" resumed>");
      const auto begun = unfinished.find(pid);
      // A resumption needs a beginning under the same id, or its arguments would be lost.
      if (resumed == std::string::npos || begun == unfinished.end()) unreadable(line, "a resumption of nothing");
      // " resumed>" is 9 characters long. "fsync(4</w>" and the rest ")       = 0" join to
      // "fsync(4</w>)       = 0", which parse_call reads like any other call.
      call = begun->second + call.substr(resumed + 9);
      unfinished.erase(begun);
    }
    // A joined call is added at its resumption, so a call of another process that ended in between
    // comes before it.
    calls.push_back(parse_call(call, line));
  }
  // A call with no end has no known result, so a trace cut short is refused instead of judged.
  if (!unfinished.empty()) throw std::runtime_error("strace trace ends inside a call: " + unfinished.begin()->second);
  return calls;
}

namespace {

// A path without "." and "..", and without a trailing separator.
fs::path normal(const fs::path& path) {
  fs::path n = path.lexically_normal();
  // lexically_normal leaves "/w/a/" for "/w/a/.", which would not equal "/w/a". The root has no
  // relative part and stays "/".
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n;
}

// The path of a descriptor argument or result as -y shows it ("7</a/b>", "AT_FDCWD</a>"; a file
// removed since it was opened "7</a/b (deleted)>", a memory file "1</memfd:name>(deleted)").
std::optional<fs::path> descriptor_path(std::string arg) {
  static const std::string removed = "(deleted)";
  // The mark behind the bracket is cut first, since the test below wants '>' as the last
  // character.
  if (arg.ends_with(">" + removed)) arg.resize(arg.size() - removed.size());
  const size_t open = arg.find('<');
  if (open == std::string::npos || arg.empty() || arg.back() != '>') return std::nullopt;
  // From the first '<' to the final '>', so a '>' within the path stays part of it: "7</a/b>"
  // gives "/a/b".
  std::string path = arg.substr(open + 1, arg.size() - open - 2);
  static const std::string deleted = " " + removed;
  // Without this cut, a write through a descriptor whose file was since replaced or removed would
  // not match the file's path.
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return normal(path);
}

// A string argument, its C escapes undone.
std::string unquoted(const std::string& arg, const std::string& line) {
  // A string that strace shortened ends in "..." and is refused too: part of a name would match
  // the wrong file or none.
  if (arg.size() < 2 || arg.front() != '"' || arg.back() != '"') unreadable(line, "a name not in quotes");
  std::string text;
  for (size_t at = 1; at + 1 < arg.size(); ++at) {
    char c = arg[at];
    if (c == '\\' && at + 2 < arg.size()) {
      c = arg[++at];
      if (c == 'x' && at + 2 < arg.size()) {
        c = static_cast<char>(std::strtol(arg.substr(at + 1, 2).c_str(), nullptr, 16));
        at += 2;
      } else if (c >= '0' && c <= '7') {
        size_t digits = 1;
        // Takes at most three octal digits and stops before the closing quote: "\1012" is \101,
        // the letter A, followed by a 2.
        while (digits < 3 && at + digits + 1 < arg.size() && arg[at + digits] >= '0' && arg[at + digits] <= '7')
          ++digits;
        c = static_cast<char>(std::strtol(arg.substr(at, digits).c_str(), nullptr, 8));
        // One less than the digits read, since the loop itself steps over the last one.
        at += digits - 1;
      } else {
        // Other escaped characters, such as \" and \\, stand for themselves.
        c = c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == 'v' ? '\v' : c == 'f' ? '\f' : c;
      }
    }
    text += c;
  }
  return text;
}

// What a call did to the file system, its paths made absolute.
struct Effect {
  // `none` is kept for calls that don't matter to the rules, such as an open for reading, so that
  // indexes still match the calls.
  enum Kind { none, open_for_writing, write, sync, rename, remove, truncate } kind = none;
  fs::path path;          // for a rename, the old name
  fs::path to;            // for a rename, the new name
  bool exchange = false;  // a rename that swaps the two names
  // True for a result of 0 or more. The rules ask for it on flushes and on renames into place, but
  // not on changes to the target.
  bool ok = false;
};

// Finds `flag` as a whole word, so a longer name that contains it doesn't match. '|', '=', ',' and
// '{' end a word, which lets it search the struct argument of openat2 as well.
bool has_flag(const std::string& flags, const char* flag) {
  size_t at = 0;
  const std::string name = flag;
  while ((at = flags.find(name, at)) != std::string::npos) {
    const size_t end = at + name.size();
    const bool starts = at == 0 || !(std::isalnum(static_cast<unsigned char>(flags[at - 1])) || flags[at - 1] == '_');
    const bool ends =
        end == flags.size() || !(std::isalnum(static_cast<unsigned char>(flags[end])) || flags[end] == '_');
    if (starts && ends) return true;
    at = end;
  }
  return false;
}

// O_CREAT and O_TRUNC count even beside O_RDONLY, because they can create or empty the file
// without a write.
bool opens_for_writing(const std::string& flags) {
  for (const char* flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND"})
    if (has_flag(flags, flag)) return true;
  return false;
}

// The argument that names the descriptor a call writes into, for the calls that write; a change of
// the file's size (ftruncate, fallocate) counts as a write.
std::optional<size_t> written_argument(const std::string& name) {
  for (const char* call : {"write", "pwrite64", "writev", "pwritev", "pwritev2", "sendfile", "ftruncate", "fallocate"})
    if (name == call) return 0;
  // Both name their source descriptor and its offset first, so the target descriptor is the third
  // argument.
  if (name == "copy_file_range" || name == "splice") return 2;
  return std::nullopt;
}

// Replays the calls in order from `start`, because a relative name means what the working
// directory was at that point. Throws if a call it interprets lacks an argument, a quoted name or
// a descriptor's path.
std::vector<Effect> effects_of(const std::vector<SystemCall>& calls, const fs::path& start) {
  std::vector<Effect> effects;
  fs::path cwd = normal(start);
  for (const SystemCall& call : calls) {
    const std::vector<std::string>& args = call.args;
    const auto need = [&](size_t count) {
      if (args.size() < count) unreadable(call.line, "too few arguments");
    };
    const auto descriptor = [&](size_t index) {
      need(index + 1);
      const std::optional<fs::path> path = descriptor_path(args[index]);
      if (!path) unreadable(call.line, "a descriptor without its path");
      return *path;
    };
    const auto name = [&](size_t index, const fs::path& base) {
      need(index + 1);
      const fs::path given = unquoted(args[index], call.line);
      return normal(given.is_absolute() ? given : base / given);
    };
    // The directory's path is read even when the name is absolute and doesn't use it.
    const auto name_at = [&](size_t dir_index, size_t index) { return name(index, descriptor(dir_index)); };

    Effect effect;
    effect.ok = call.result >= 0;
    const std::string& n = call.name;
    if (n == "open" || n == "creat") {
      effect.path = name(0, cwd);
      need(n == "open" ? 2 : 1);
      if (n == "creat" || opens_for_writing(args[1])) effect.kind = Effect::open_for_writing;
    } else if (n == "openat" || n == "openat2") {
      effect.path = name_at(0, 1);
      need(3);
      if (opens_for_writing(args[2])) effect.kind = Effect::open_for_writing;
    } else if (const std::optional<size_t> written = written_argument(n)) {
      // The test above asks whether there is an index, not its value, so index 0 counts.
      effect.kind = Effect::write;
      effect.path = descriptor(*written);
    } else if (n == "fsync" || n == "fdatasync") {
      effect.kind = Effect::sync;
      effect.path = descriptor(0);
    } else if (n == "rename") {
      effect.kind = Effect::rename;
      effect.path = name(0, cwd);
      effect.to = name(1, cwd);
    } else if (n == "renameat" || n == "renameat2") {
      effect.kind = Effect::rename;
      effect.path = name_at(0, 1);
      effect.to = name_at(2, 3);
      // Only renameat2 has a fifth argument; renameat has four and can't exchange.
      effect.exchange = args.size() > 4 && has_flag(args[4], "RENAME_EXCHANGE");
    } else if (n == "unlink") {
      effect.kind = Effect::remove;
      effect.path = name(0, cwd);
    } else if (n == "unlinkat") {
      effect.kind = Effect::remove;
      effect.path = name_at(0, 1);
    } else if (n == "truncate") {
      effect.kind = Effect::truncate;
      effect.path = name(0, cwd);
    } else if (n == "chdir" && effect.ok) {
      // A failed chdir falls through to `none` and leaves the directory as it was.
      cwd = name(0, cwd);
    } else if (n == "fchdir" && effect.ok) {
      cwd = descriptor(0);
    }
    // Added for calls of no interest too: call_text is given indexes into the effects and looks
    // them up in the calls.
    effects.push_back(effect);
  }
  return effects;
}

// Whether the call is a rename of another file over `file`.
bool puts_in_place(const Effect& effect, const fs::path& file) {
  // A failed rename leaves the target alone, and a rename onto itself replaces nothing.
  return effect.kind == Effect::rename && effect.ok && effect.to == file && effect.path != file;
}

// What a call of that kind does to the file it names, where a replaced file must never have it.
const char* change_in_place(Effect::Kind kind) {
  // Rename and sync give null: replacement_faults checks renames itself, and flushing the target
  // does no harm.
  switch (kind) {
    case Effect::remove: return "is removed";
    case Effect::truncate: return "is truncated";
    case Effect::open_for_writing: return "is opened for writing in place";
    case Effect::write: return "is written to in place";
    case Effect::rename:
    case Effect::sync:
    case Effect::none: break;
  }
  return nullptr;
}

std::string call_text(const std::vector<SystemCall>& calls, size_t index) {
  return "call " + std::to_string(index + 1) + ": " + calls[index].line;
}

}  // namespace

std::vector<std::string> replacement_faults(const std::vector<SystemCall>& calls, const fs::path& target,
                                            const fs::path& start) {
  const std::vector<Effect> effects = effects_of(calls, start);
  const fs::path file = normal(target);
  const fs::path dir = file.parent_path();
  std::vector<std::string> faults;
  const auto fault = [&](const std::string& what, size_t index) {
    faults.push_back(file.string() + " " + what + " (" + call_text(calls, index) + ")");
  };
  std::vector<size_t> renames;
  for (size_t i = 0; i < effects.size(); ++i) {
    const Effect& e = effects[i];
    // Tested without `ok`, as are the changes below: an attempt is a fault even if it failed. In
    // an exchange the target leaves its name although it is the new name of the call.
    if (e.kind == Effect::rename && (e.path == file || (e.exchange && e.to == file))) fault("is renamed away", i);
    if (puts_in_place(e, file)) renames.push_back(i);
    if (const char* change = change_in_place(e.kind); change && e.path == file) fault(change, i);
  }
  if (renames.empty()) faults.push_back(file.string() + " is not put in place by a rename");
  for (const size_t r : renames) {
    const fs::path& temp = effects[r].path;
    std::optional<size_t> last_write;
    // A failed write also moves this point, so the flush has to follow the last attempt.
    for (size_t i = 0; i < r; ++i)
      if (effects[i].kind == Effect::write && effects[i].path == temp) last_write = i;
    if (!last_write) {
      faults.push_back("no write into " + temp.string() + " is seen before its rename over " + file.string() + " (" +
                       call_text(calls, r) + ")");
      // With no write to measure from, the two flush checks are left out for this rename.
      continue;
    }
    bool synced = false;
    // With the last write at 4 and the rename at 6, only index 5 can hold the flush, and it must
    // have succeeded.
    for (size_t i = *last_write + 1; i < r && !synced; ++i)
      synced = effects[i].kind == Effect::sync && effects[i].path == temp && effects[i].ok;
    if (!synced)
      faults.push_back(temp.string() + " is not flushed to the disk (fsync or fdatasync) after its last write (" +
                       call_text(calls, *last_write) + ") and before its rename over " + file.string() + " (" +
                       call_text(calls, r) + ")");
    bool dir_synced = false;
    // Runs to the end of the trace, so one flush of the directory after several renames serves
    // them all.
    for (size_t i = r + 1; i < effects.size() && !dir_synced; ++i)
      dir_synced = effects[i].kind == Effect::sync && effects[i].path == dir && effects[i].ok;
    if (!dir_synced)
      faults.push_back("the directory " + dir.string() + " is not flushed to the disk after the rename over " +
                       file.string() + " (" + call_text(calls, r) + ")");
  }
  return faults;
}

fs::path renamed_over(const std::vector<SystemCall>& calls, const fs::path& target, const fs::path& start) {
  const fs::path file = normal(target);
  fs::path from;
  for (const Effect& e : effects_of(calls, start))
    if (puts_in_place(e, file)) from = e.path;
  return from;
}

// Adds up the results, not the sizes asked for, so a short write counts for what it wrote and
// bytes written twice count twice.
uint64_t bytes_written(const std::vector<SystemCall>& calls, const fs::path& path) {
  const fs::path file = normal(path);
  uint64_t bytes = 0;
  for (const SystemCall& call : calls) {
    const std::optional<size_t> written = written_argument(call.name);
    // Failures add nothing, and neither do ftruncate and fallocate, which return 0 on success.
    if (!written || call.result <= 0 || call.args.size() <= *written) continue;
    // A descriptor shown without a path compares unequal and is passed over, where effects_of
    // would throw.
    if (descriptor_path(call.args[*written]) == file) bytes += static_cast<uint64_t>(call.result);
  }
  return bytes;
}

}  // namespace hopra::test
