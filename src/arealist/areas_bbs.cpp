// areas.bbs, the Squish and GoldED dialect, and what crashmail's crashexport writes.
//
//   the first line that isn't a comment: the system's name (passed over)
//   PATH TAG [links...]     an area: "$PATH" a Squish base, "!PATH" a JAM base, "#PATH" passed
//                           through ("#$PATH" too), any other PATH a *.MSG directory
//   -OPTION ...             a line of options (passed over)
//   ; ...                   a comment, also after the words of a line
// The links are node addresses. crashexport writes a path that holds a blank as it is: the tag is
// then the last word before the links, and the path everything in front of it. A path may also be
// given in double quotes. The area named BAD is crashmail's bad-message area, not an echo.
#include "arealist/area_list.h"
#include "arealist/list_words.h"

namespace hopra::arealist {

AreaList read_areas_bbs(std::string_view text, const std::string& file) {
  AreaList list;
  const WordRules rules{';', false};
  bool named = false;
  read_lines(text, file, rules, list, [&](const std::vector<Word>& w, std::string_view line, int number,
                                          const LineError& fail) {
    if (!named) {
      named = true;
      return;
    }
    if (!w[0].quoted && w[0].text.starts_with('-')) return;
    // The tag: the word before the first link; a quoted path stands alone in front of it.
    size_t links = 1;
    while (links < w.size() && !(links >= 2 && is_address_word(w[links].text))) ++links;
    if (links < 2) {
      fail("a path without a tag");
      return;
    }
    const Word& tag = w[links - 1];
    if (w[0].quoted && links > 2) {
      fail("'" + w[2].text + "' after the tag " + w[1].text + " is not a link address");
      return;
    }
    std::string path;
    if (w[0].quoted) {
      path = w[0].text;
    } else {
      path = std::string(line.substr(w[0].start, tag.start - w[0].start));
      while (!path.empty() && (path.back() == ' ' || path.back() == '\t')) path.pop_back();
    }
    if (upper(tag.text) == "BAD") {
      list.skipped.push_back({tag.text, "the bad-message area", file, number});
      return;
    }
    ListedArea area{tag.text, BaseKind::msg, "", "", file, number};
    if (path.starts_with('#')) {
      list.skipped.push_back({tag.text, "passed through (no message base)", file, number});
      return;
    }
    if (path.starts_with('$')) {
      area.kind = BaseKind::squish;
      path.erase(0, 1);
    } else if (path.starts_with('!')) {
      area.kind = BaseKind::jam;
      path.erase(0, 1);
    }
    if (path.empty()) {
      fail("area " + tag.text + " has an empty path");
      return;
    }
    area.path = std::move(path);
    list.areas.push_back(std::move(area));
  });
  return list;
}

}  // namespace hopra::arealist
