// crashmail.prefs: the AREA lines of crashmail's configuration.
//
//   AREA "TAG" AKA [TYPE "PATH"]     an echo area; without a type it is passed through, not kept
//   NETMAIL / LOCALAREA ...           netmail and local areas, not echomail
//   UNCONFIRMED                       the AREA before it was added by crashmail and not confirmed:
//                                     crashmail treats it as missing
// Keywords in any case, ";" begins a comment, quotes optional, "\x" inside quotes is x. The areas
// named BAD (the bad-message area) and DEFAULT, DEFAULT_<groups> (templates) are not areas of their
// own. Every other keyword belongs to crashmail and is passed over.
#include <cstddef>

#include "arealist/area_list.h"
#include "arealist/list_words.h"

namespace hopra::arealist {

AreaList read_crashmail(std::string_view text, const std::string& file) {
  AreaList list;
  const WordRules rules{';', true};
  // The area the lines that follow an AREA line belong to, while it is one the list keeps.
  std::ptrdiff_t current = -1;
  read_lines(text, file, rules, list, [&](const std::vector<Word>& w, std::string_view, int number,
                                          const LineError& fail) {
    const std::string keyword = upper(w[0].text);
    if (keyword == "NETMAIL" || keyword == "LOCALAREA") {
      current = -1;
      list.skipped.push_back({w.size() > 1 ? w[1].text : "", keyword == "NETMAIL" ? "a netmail area" : "a local area",
                              file, number});
      return;
    }
    if (keyword == "UNCONFIRMED") {
      if (current >= 0) {
        const ListedArea& area = list.areas[static_cast<size_t>(current)];
        list.skipped.push_back({area.tag, "unconfirmed (added by crashmail, not yet confirmed)", area.file, area.line});
        list.areas.erase(list.areas.begin() + current);
        current = -1;
      }
      return;
    }
    if (keyword != "AREA") return;
    current = -1;
    if (w.size() < 3) {
      fail("AREA needs a tag and an address");
      return;
    }
    const std::string& tag = w[1].text;
    if (tag.empty()) {
      fail("AREA with an empty tag");
      return;
    }
    if (!is_address_word(w[2].text)) {
      fail("'" + w[2].text + "' is not a node address");
      return;
    }
    const std::string upper_tag = upper(tag);
    if (upper_tag == "BAD") {
      list.skipped.push_back({tag, "the bad-message area", file, number});
      return;
    }
    if (upper_tag == "DEFAULT" || upper_tag.starts_with("DEFAULT_")) {
      list.skipped.push_back({tag, "a template for new areas", file, number});
      return;
    }
    if (w.size() == 3) {
      list.skipped.push_back({tag, "passed through (no message base)", file, number});
      return;
    }
    const std::string type = upper(w[3].text);
    ListedArea area{tag, BaseKind::msg, "", w[2].text, file, number};
    if (type == "JAM") {
      area.kind = BaseKind::jam;
    } else if (type != "MSG") {
      fail("message base type '" + w[3].text + "' is not read (MSG or JAM)");
      return;
    }
    if (w.size() < 5 || w[4].text.empty()) {
      fail("AREA " + tag + " has a type but no path");
      return;
    }
    if (w.size() > 5) {
      fail("'" + w[5].text + "' after the path of AREA " + tag);
      return;
    }
    area.path = w[4].text;
    current = static_cast<std::ptrdiff_t>(list.areas.size());
    list.areas.push_back(std::move(area));
  });
  return list;
}

}  // namespace hopra::arealist
