// fidoconfig, husky's configuration: the EchoArea lines and what they depend on.
//
//   EchoArea TAG PATH [options] [links]   an echo area; PATH "passthrough" (any case) or -pass: passed
//                                         through, not kept; -b Squish|Jam|Msg the base (Msg when not
//                                         given), -a AKA its address
//   EchoAreaDefaults [options] | OFF      options every later EchoArea starts from, until the next
//   Address ADDR                          the first is the address of an area without -a
//   include FILE                          the lines of FILE, a relative name taken from the
//                                         including file's directory
// Keywords in any case, "#" begins a comment where a word begins, a line ending in " \" goes on in
// the next. husky's conditionals, variables and commands (if, ifdef, set, [VAR], `...`) need its own
// parser: a file that uses them is refused, as its areas can't be known without it.
#include <span>
#include <string>
#include <vector>

#include "arealist/area_list.h"
#include "arealist/list_words.h"

namespace hopra::arealist {
namespace {

constexpr int MAX_INCLUDE_DEPTH = 16;

// The options of an area that matter here.
struct AreaOptions {
  std::string base;  // the -b word as given, "" for the default
  std::string aka;
  bool pass = false;
};

// The options in `words` applied to `options`; the words that aren't options (links, a path) are
// passed over. An error text for an option without its value.
std::string apply_options(std::span<const Word> words, AreaOptions& options) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string option = upper(words[i].text);
    if (words[i].quoted || !option.starts_with('-')) continue;
    if (option == "-PASS") {
      options.pass = true;
    } else if (option == "-B" || option == "-A") {
      if (i + 1 >= words.size()) return words[i].text + " needs a value";
      (option == "-B" ? options.base : options.aka) = words[++i].text;
    }
  }
  return {};
}

// What in a line husky's own parser alone can read: nullptr when there is nothing.
const char* needs_husky(const std::vector<Word>& words) {
  static constexpr const char* KEYWORDS[] = {"IF", "IFDEF", "IFNDEF", "ELSEIF", "ELIF", "ELSE", "ENDIF", "SET",
                                             "COMMENTCHAR"};
  const std::string keyword = upper(words[0].text);
  for (const char* k : KEYWORDS)
    if (keyword == k) return "a conditional or a variable";
  for (const Word& word : words) {
    if (word.text.find('`') != std::string::npos) return "a command in backticks";
    const size_t open = word.text.find('[');
    if (open != std::string::npos && word.text.find(']', open) != std::string::npos) return "a [VARIABLE]";
  }
  return nullptr;
}

class Reader {
 public:
  Reader(AreaList& list, const FileReader& read) : list_(list), read_(read) {}

  void read(std::string_view text, const std::string& file, int depth, std::vector<std::string>& open_files) {
    const WordRules rules{'#', false};
    const std::vector<std::string_view> lines = split_lines(text);
    for (size_t index = 0; index < lines.size() && !refused_; ++index) {
      const int number = static_cast<int>(index) + 1;
      // A line ending in a blank and "\" goes on in the next.
      std::string line(lines[index]);
      const auto continued = [&line] {
        const size_t n = line.size();
        return n >= 2 && line[n - 1] == '\\' && (line[n - 2] == ' ' || line[n - 2] == '\t');
      };
      while (continued() && index + 1 < lines.size()) {
        line.pop_back();
        line += lines[++index];
      }
      const LineWords split = split_words(line, rules);
      const LineError fail{list_, file, number};
      if (split.error) {
        fail(split.error);
        continue;
      }
      const std::vector<Word>& w = split.words;
      if (w.empty()) continue;
      if (const char* what = needs_husky(w)) {
        fail(std::string("holds ") + what +
             ", which only husky's own parser reads: run husky's 'tparser -E' and give its output instead");
        refused_ = true;
        return;
      }
      const std::string keyword = upper(w[0].text);
      if (keyword == "ADDRESS") {
        if (w.size() > 1 && address_.empty()) address_ = w[1].text;
      } else if (keyword == "ECHOAREADEFAULTS") {
        defaults_ = AreaOptions{};
        if (w.size() == 2 && upper(w[1].text) == "OFF") continue;
        const std::string error = apply_options(std::span(w).subspan(1), defaults_);
        if (!error.empty()) fail(error);
      } else if (keyword == "ECHOAREA") {
        echo_area(w, file, number);
      } else if (keyword == "INCLUDE") {
        if (w.size() != 2) {
          fail("include needs one file name");
          continue;
        }
        include(w[1].text, file, number, depth, open_files);
      }
    }
  }

  // The areas still without an address get the first Address of the configuration.
  void finish() {
    for (ListedArea& area : list_.areas)
      if (area.aka.empty()) area.aka = address_;
  }

 private:
  void echo_area(const std::vector<Word>& w, const std::string& file, int number) {
    const LineError fail{list_, file, number};
    if (w.size() < 3) {
      fail("EchoArea needs a tag and a path");
      return;
    }
    AreaOptions options = defaults_;
    const std::string error = apply_options(std::span(w).subspan(3), options);
    if (!error.empty()) {
      fail(error);
      return;
    }
    const std::string& tag = w[1].text;
    if (options.pass || upper(w[2].text) == "PASSTHROUGH") {
      list_.skipped.push_back({tag, "passed through (no message base)", file, number});
      return;
    }
    ListedArea area{tag, BaseKind::msg, w[2].text, options.aka, file, number};
    const std::string base = upper(options.base);
    if (base == "SQUISH") {
      area.kind = BaseKind::squish;
    } else if (base == "JAM") {
      area.kind = BaseKind::jam;
    } else if (base == "PASSTHROUGH") {
      list_.skipped.push_back({tag, "passed through (no message base)", file, number});
      return;
    } else if (!base.empty() && base != "MSG") {
      fail("message base type '" + options.base + "' is not read (Squish, Jam or Msg)");
      return;
    }
    if (!area.aka.empty() && !is_address_word(area.aka)) {
      fail("'" + area.aka + "' is not a node address");
      return;
    }
    list_.areas.push_back(std::move(area));
  }

  void include(const std::string& name, const std::string& file, int number, int depth,
               std::vector<std::string>& open_files) {
    const LineError fail{list_, file, number};
    std::string path = name;
    const size_t slash = file.rfind('/');
    if (!path.starts_with('/') && slash != std::string::npos) path = file.substr(0, slash + 1) + path;
    if (depth >= MAX_INCLUDE_DEPTH) {
      fail("includes nest deeper than " + std::to_string(MAX_INCLUDE_DEPTH) + " files");
      return;
    }
    for (const std::string& open : open_files) {
      if (open == path) {
        fail("'" + path + "' includes itself");
        return;
      }
    }
    std::string why;
    const std::optional<std::string> text = read_(path, why);
    if (!text) {
      fail("can't read the included file '" + path + "': " + why);
      return;
    }
    open_files.push_back(path);
    read(*text, path, depth + 1, open_files);
    open_files.pop_back();
  }

  AreaList& list_;
  const FileReader& read_;
  AreaOptions defaults_;
  std::string address_;
  bool refused_ = false;
};

}  // namespace

AreaList read_fidoconfig(std::string_view text, const std::string& file, const FileReader& read) {
  AreaList list;
  Reader reader(list, read);
  std::vector<std::string> open_files{file};
  reader.read(text, file, 0, open_files);
  reader.finish();
  return list;
}

}  // namespace hopra::arealist
