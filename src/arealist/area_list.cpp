// The formats of the area lists, told apart, and a list read from its file (see area_list.h).
#include "arealist/area_list.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "arealist/list_words.h"

namespace hopra::arealist {

// Gives the spellings that format_named compares against, so a name changed here changes what is
// accepted there too. The empty string is reached only by a value outside the enum.
const char* format_name(Format format) {
  switch (format) {
    case Format::crashmail:
      return "crashmail";
    case Format::areas_bbs:
      return "areas.bbs";
    case Format::fidoconfig:
      return "fidoconfig";
  }
  return "";
}

std::optional<Format> format_named(std::string_view name) {
  for (const Format format : {Format::crashmail, Format::areas_bbs, Format::fidoconfig})
    if (name == format_name(format)) return format;
  return std::nullopt;
}

// One fidoconfig keyword settles the answer at once, wherever it stands; the other two formats
// only set flags, weighed after the last line.
std::optional<Format> detect_format(std::string_view text) {
  bool crashmail = false;
  bool areas_bbs = false;
  bool first = true;  // no line of an areas.bbs seen yet: the next is its name line
  for (const std::string_view line : split_lines(text)) {
    const std::vector<Word> w = split_words(line, WordRules{'\0', false}).words;
    if (w.empty() || w[0].text.starts_with(';')) continue;
    // The length test tells "# some text", whose first word is a lone '#', from "#PATH TAG".
    // Neither kind of line clears `first`, so comments may precede the name line.
    if (w[0].text.starts_with('#')) {
      // A comment of fidoconfig, or a pass-through area of an areas.bbs ("#PATH TAG").
      if (!first && w.size() >= 2 && w[0].text.size() > 1) areas_bbs = true;
      continue;
    }
    const std::string keyword = upper(w[0].text);
    if (keyword == "ECHOAREA" || keyword == "ECHOAREADEFAULTS" || keyword == "INCLUDE") return Format::fidoconfig;
    if ((keyword == "AREA" || keyword == "NETMAIL" || keyword == "LOCALAREA") && w.size() >= 3 &&
        is_address_word(w[2].text))
      crashmail = true;
    // A crashmail AREA line after the first lands here as well and sets both flags, which is why
    // crashmail is tested first below.
    if (!first && w.size() >= 2) areas_bbs = true;
    first = false;
  }
  if (crashmail) return Format::crashmail;
  if (areas_bbs) return Format::areas_bbs;
  return std::nullopt;
}

std::string error_text(const ListError& error) {
  if (error.line == 0) return error.file + ": " + error.text;
  return error.file + ":" + std::to_string(error.line) + ": " + error.text;
}

// An empty file yields an empty string, not nullopt; `why` is written only on failure.
std::optional<std::string> read_host_file(const std::string& path, std::string& why) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  // stat follows symbolic links, so a link to a regular file passes. A directory or a FIFO, whose
  // opening could block, is turned away before the open.
  if (!S_ISREG(info.st_mode)) {
    why = "not a regular file";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    why = "a read error";
    return std::nullopt;
  }
  return text;
}

AreaList read_area_list(const std::string& file, std::optional<Format> format, const FileReader& read) {
  std::string why;
  const std::optional<std::string> text = read(file, why);
  if (!text) return AreaList{{}, {}, {{file, 0, "can't be read: " + why}}};
  if (!format) format = detect_format(*text);
  // A list that is empty or holds only comments ends here, unless a format was given.
  if (!format) {
    return AreaList{{}, {}, {{file, 0, "holds no area of a format read here; name the format with "
                                       "--areas-format crashmail|areas.bbs|fidoconfig"}}};
  }
  switch (*format) {
    case Format::crashmail:
      return read_crashmail(*text, file);
    case Format::areas_bbs:
      return read_areas_bbs(*text, file);
    case Format::fidoconfig:
      return read_fidoconfig(*text, file, read);
  }
  return {};
}

}  // namespace hopra::arealist
