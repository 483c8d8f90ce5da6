// The area list of a tosser: the echo areas it keeps, read from its own configuration.
//
// Three formats are read, each by a pure function from the text to the areas, the areas passed over
// (with the reason) and the lines that can't be read (with the file and the line number):
//   crashmail  crashmail.prefs: AREA "TAG" AKA TYPE "PATH", TYPE MSG (a *.MSG directory) or JAM (a
//              base name); the AKA is the area's reporting node (crashmail_prefs.cpp);
//   areas_bbs  the Squish/GoldED areas.bbs, and what crashexport writes: a name line, then
//              PATH TAG [links...], the path in hoprap's area form (areas_bbs.cpp);
//   fidoconfig husky's configuration: EchoArea TAG PATH [-b Squish|Jam|Msg] [-a AKA] [-pass] ...,
//              EchoAreaDefaults, include, continued lines (fidoconfig.cpp).
// A list is only ever read: nothing in it is run, and the only other files read are the ones a
// fidoconfig names with include.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hopra::arealist {

enum class Format { crashmail, areas_bbs, fidoconfig };

// The name of a format as --areas-format takes it ("crashmail", "areas.bbs", "fidoconfig").
const char* format_name(Format format);
// The format of a name; nullopt for a name that isn't one.
std::optional<Format> format_named(std::string_view name);

// The format of a list, told from its content: fidoconfig where a line begins with EchoArea or
// EchoAreaDefaults; crashmail where a line is AREA, NETMAIL or LOCALAREA with a tag and a node
// address; areas.bbs where a line after the first holds a path and a tag; nullopt otherwise (the
// keywords in any case, comment lines not looked at).
std::optional<Format> detect_format(std::string_view text);

enum class BaseKind { msg, squish, jam };

// An area of the list.
struct ListedArea {
  std::string tag;
  BaseKind kind = BaseKind::msg;
  std::string path;  // the directory, or the base's name without extension
  std::string aka;   // the reporting node the list gives the area, "" where it gives none
  std::string file;  // where the area is listed
  int line = 0;
};

// An area of the list that isn't worked on (a pass-through area, a template, ...).
struct SkippedArea {
  std::string tag;
  std::string reason;
  std::string file;
  int line = 0;
};

// A line that can't be read; line 0 for the file as a whole.
struct ListError {
  std::string file;
  int line = 0;
  std::string text;
};

struct AreaList {
  std::vector<ListedArea> areas;
  std::vector<SkippedArea> skipped;
  std::vector<ListError> errors;
};

// "file:line: text", or "file: text" for the file as a whole.
std::string error_text(const ListError& error);

// The text of a file, or nullopt with `why` set (for include and the list itself).
using FileReader = std::function<std::optional<std::string>(const std::string& path, std::string& why)>;

// The file reader of the host.
std::optional<std::string> read_host_file(const std::string& path, std::string& why);

AreaList read_crashmail(std::string_view text, const std::string& file);
AreaList read_areas_bbs(std::string_view text, const std::string& file);
// Includes are read through `read`, a relative name taken from the including file's directory.
AreaList read_fidoconfig(std::string_view text, const std::string& file, const FileReader& read);

// Reads the list `file` in `format`, or in the format its content shows when none is given.
AreaList read_area_list(const std::string& file, std::optional<Format> format, const FileReader& read);

}  // namespace hopra::arealist
