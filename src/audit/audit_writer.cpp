// The findings of an audit as text and as JSON.
#include "audit/audit_writer.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "base/local_time.h"
#include "base/utf8.h"

namespace hopra::audit {

namespace {

// A negative date is refused before the conversion, so `fields` is left as it was; the callers
// turn false into "no date" or null.
bool local_fields(int32_t date, std::tm& fields) { return date >= 0 && to_local_calendar(date, fields); }

// "2026-12-24" + `separator` + "02:25", and ":00" after it `with_seconds`, of the local time of
// `fields`. The dates of a history lie from 1969 (1970 in UTC, the day before west of it) to 2038:
// the year has four digits. Written digit by digit: a finding's dates are most of what the text of
// a large history formats, and a printf call a date cost more than the audit's own work on them.
std::string local_date_text(const std::tm& fields, char separator, bool with_seconds) {
  // Exactly the 19 characters of "2026-12-24 02:25:09", with no room for a terminating zero: the
  // string must be built with an explicit length.
  char text[19];
  // Writes two digits with a leading zero, so 7 becomes "07". The value must not be negative, and
  // of a value above 99 only the last two digits would remain.
  const auto two = [&text](size_t at, int value) {
    text[at] = static_cast<char>('0' + value / 10 % 10);
    text[at + 1] = static_cast<char>('0' + value % 10);
  };
  // tm_year counts from 1900 and tm_mon from 0: 126 gives 2026, written as 20 and 26, and month 11
  // is written as 12.
  const int year = fields.tm_year + 1900;
  two(0, year / 100);
  two(2, year % 100);
  text[4] = '-';
  two(5, fields.tm_mon + 1);
  text[7] = '-';
  two(8, fields.tm_mday);
  text[10] = separator;
  two(11, fields.tm_hour);
  text[13] = ':';
  two(14, fields.tm_min);
  // The first 16 characters end with the minutes. The last three places of `text` have not been
  // written at this point, so the length must stay 16 here.
  if (!with_seconds) return std::string(text, 16);
  text[16] = ':';
  two(17, fields.tm_sec);
  return std::string(text, 19);
}

// Only a count of exactly 1 takes the singular; 0 gives "0 messages".
std::string plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string route_arrows(const std::vector<_node_addr>& nodes) {
  std::string out;
  for (const _node_addr& node : nodes) {
    if (!out.empty()) out += " -> ";
    out += address_text(node);
  }
  return out;
}

std::string route_blanks(const std::vector<_node_addr>& nodes) {
  std::string out;
  for (const _node_addr& node : nodes) {
    if (!out.empty()) out += ' ';
    out += address_text(node);
  }
  return out;
}

// One decimal and no percent sign, as the JSON takes the result as a bare number: 1 of 3 gives
// 33.3. A `whole` of 0 gives 0.0 instead of a division by zero.
std::string percent(uint64_t part, uint64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

// Indented by six blanks, two deeper than the line of the finding the examples belong to. Without
// examples nothing is added.
void text_examples(std::string& out, const std::vector<Example>& examples) {
  for (const Example& example : examples) {
    out += "      " + text_date(example.date) + "  " + route_blanks(example.route) + "\n";
  }
}

std::string tally_text(const Tally& tally) { return messages_text(tally.messages) + ", " + text_dates(tally); }

// A JSON document written member by member, one to a line, indented by its depth.
class Json {
 public:
  // `indent` is the column of the line the document stands on, for placing it inside another one.
  // It applies to the lines after the first, since the opening bracket is written without a line
  // break or blanks.
  explicit Json(size_t indent) : indent_(indent) {}

  // A null key opens an element of an array or the document itself. Setting first_ after
  // begin_member() matters: the comma before this container depends on the old value, and the new
  // one is for the members inside it.
  void open(const char* key, char bracket) {
    begin_member(key);
    out_ += bracket;
    ++depth_;
    first_ = true;
  }
  // The depth goes down first, so that the closing bracket lines up with the line that opened the
  // container. If first_ is still true nothing was written inside, and the result stays "[]" or
  // "{}" on one line. Each close() needs its open(): depth_ is unsigned and would wrap below 0.
  void close(char bracket) {
    --depth_;
    if (!first_) new_line();
    out_ += bracket;
    first_ = false;
  }
  // The value is written as it is, so it must already be JSON: a string has to go through
  // json_string() first, while numbers and null go in bare.
  void member(const char* key, const std::string& value) {
    begin_member(key);
    out_ += value;
  }
  void member(const char* key, uint64_t value) { member(key, std::to_string(value)); }
  void dates(const Tally& tally) {
    member("first", json_date(tally.first));
    member("last", json_date(tally.last));
  }
  void tally(const Tally& tally) {
    member("messages", tally.messages);
    dates(tally);
  }
  // Built as one value and not with open(), so that a route stays on one line however many nodes
  // it has. A size above 1 means that an address already follows the bracket.
  void route(const char* key, const std::vector<_node_addr>& nodes) {
    std::string list = "[";
    for (const _node_addr& node : nodes) {
      if (list.size() > 1) list += ", ";
      list += json_string(address_text(node));
    }
    member(key, list + "]");
  }
  void examples(const std::vector<Example>& examples) {
    open("examples", '[');
    for (const Example& example : examples) {
      open(nullptr, '{');
      member("date", json_date(example.date));
      route("route", example.route);
      close('}');
    }
    close(']');
  }
  void feed(const char* key, const char* neighbour_key, const Feed& feed) {
    open(key, '{');
    member(neighbour_key, json_string(address_text(feed.neighbour)));
    tally(feed.tally);
    close('}');
  }
  // Callable only on an rvalue, as std::move(json).text(), because it moves the text out and the
  // writer is finished after it.
  std::string text() && { return std::move(out_); }

 private:
  void new_line() {
    out_ += '\n';
    out_.append(indent_ + 2 * depth_, ' ');
  }
  // The comma is written before a member and not after it, so the last one leaves no trailing
  // comma. At depth 0 there is no line break, which makes the document begin with its bracket.
  void begin_member(const char* key) {
    if (!first_) out_ += ',';
    if (depth_ > 0) new_line();
    first_ = false;
    if (key != nullptr) {
      out_ += json_string(key);
      out_ += ": ";
    }
  }

  std::string out_;
  size_t indent_;
  size_t depth_ = 0;
  // Whether the innermost open container is still empty. One flag is enough for all depths: after
  // a close() the container around it holds at least the one just closed, so the flag is false
  // there.
  bool first_ = true;
};

// `counts_messages` is false for the kinds whose summary carries no message count, so that the
// JSON leaves the member out instead of giving a misleading 0.
void kind_json(Json& json, const KindSummary& summary, bool counts_messages) {
  json.member("findings", static_cast<uint64_t>(summary.findings));
  if (counts_messages) json.member("messages", summary.messages);
  json.dates(summary.dates);
}

}  // namespace

// One summary for each of the five kinds, also for a kind without findings. Both the text and the
// JSON walk this list, so its order is the order of their sections.
std::vector<KindSummary> kind_summaries(const Findings& findings) {
  std::vector<KindSummary> out;
  KindSummary circular{Kind::circular_paths, "Circular paths", "circular_paths", 0, 0, Tally{}};
  circular.findings = findings.circular_paths.size();
  // The audit's own total is used, not a sum over the paths made here; the loops below do the
  // same.
  circular.messages = findings.circular_total.messages;
  circular.dates = findings.circular_total;
  out.push_back(circular);
  KindSummary loops{Kind::loops, "Loops elsewhere", "loops", 0, 0, Tally{}};
  loops.findings = findings.loops.size();
  loops.messages = findings.loop_total.messages;
  loops.dates = findings.loop_total;
  out.push_back(loops);
  KindSummary rings{Kind::rings, "Rings", "rings", 0, 0, Tally{}};
  rings.findings = findings.rings.size();
  for (const Ring& ring : findings.rings) rings.dates.merge(ring.tally);
  out.push_back(rings);
  KindSummary second{Kind::second_feeds, "Second feeds", "second_feeds", 0, 0, Tally{}};
  second.findings = findings.second_feeds.size();
  for (const SecondFeed& feed : findings.second_feeds) second.dates.merge(feed.tally);
  out.push_back(second);
  KindSummary changed{Kind::changed_feeds, "Changed feeds", "changed_feeds", 0, 0, Tally{}};
  changed.findings = findings.changed_feeds.size();
  for (const ChangedFeed& change : findings.changed_feeds) {
    // Only the two dates around the change count: the last by the old neighbour and the first by
    // the new one. The dates of this kind thus tell when feeds changed, not how long they were in
    // use.
    changed.dates.take_date(change.from.tally.last);
    changed.dates.take_date(change.to.tally.first);
  }
  out.push_back(changed);
  // Replaces whatever message count the merging left in the dates, so that both counts of a
  // summary agree. For rings, second feeds and changed feeds that is 0.
  for (KindSummary& summary : out) summary.dates.messages = summary.messages;
  return out;
}

// Circular paths and loops give messages and findings, as in "5 messages, 2 loops"; the other
// kinds give only the number of findings.
std::string summary_words(const KindSummary& summary) {
  if (summary.findings == 0) return "no findings";
  switch (summary.kind) {
    case Kind::circular_paths:
      return messages_text(summary.messages) + ", " + plural(summary.findings, "circular path", "circular paths");
    case Kind::loops:
      return messages_text(summary.messages) + ", " + plural(summary.findings, "loop", "loops");
    case Kind::rings:
      return plural(summary.findings, "ring", "rings");
    case Kind::second_feeds:
      return plural(summary.findings, "node", "nodes");
    case Kind::changed_feeds:
      return plural(summary.findings, "change", "changes");
  }
  // Reached only by a kind without a case above, as each case returns.
  return {};
}

std::string text_date(int32_t date) {
  std::tm fields{};
  if (!local_fields(date, fields)) return "no date";
  return local_date_text(fields, ' ', false);
}

// The texts are compared and not the dates, because text_date() drops the seconds: 02:25:10 and
// 02:25:50 of one day give a single "02:25" and not a span from a minute to itself.
std::string text_dates(const Tally& tally) {
  if (tally.first == NO_DATE) return "no dates";
  std::string first = text_date(tally.first);
  const std::string last = text_date(tally.last);
  if (first == last) return first;
  return first + " to " + last;
}

std::string messages_text(uint64_t messages) { return plural(messages, "message", "messages"); }

// The indentation shows the level: two blanks for a kind, four for a finding, six for its
// examples, links or feeds. A kind without findings still gets its line, with "no findings".
std::string findings_text(const Findings& findings, std::string_view area) {
  std::string out = "Area ";
  out += area;
  out += ": " + messages_text(findings.messages);
  // A history without messages has no dates or nodes worth naming, so its first line ends after "0
  // messages".
  if (findings.messages > 0) {
    out += ", " + text_dates(findings.dates) + ", " + plural(findings.node_count, "node", "nodes");
  }
  out += "\n";
  for (const KindSummary& summary : kind_summaries(findings)) {
    out += std::string("  ") + summary.title + ": " + summary_words(summary);
    if (summary.findings > 0) out += ", " + text_dates(summary.dates);
    out += "\n";
    switch (summary.kind) {
      case Kind::circular_paths:
        for (const CircularPath& path : findings.circular_paths) {
          out += "    " + route_arrows(path.loop) + ", sent back by " + address_text(path.sent_back_by) + ": " +
                 tally_text(path.tally) + "\n";
          text_examples(out, path.examples);
        }
        break;
      case Kind::loops:
        for (const Loop& loop : findings.loops) {
          out += "    " + route_arrows(loop.loop) + ": " + tally_text(loop.tally) + "\n";
          text_examples(out, loop.examples);
        }
        break;
      case Kind::rings:
        for (const Ring& ring : findings.rings) {
          out += "    " + route_arrows(ring.cycle);
          // The cycle's list names its first node again at the end, hence the - 1: A -> B -> C ->
          // A has four entries and three nodes. In a ring of five nodes the note is added, in a
          // ring of three it is not.
          if (ring.nodes > ring.cycle.size() - 1) {
            out += " (one cycle of a ring of " + plural(ring.nodes, "node", "nodes") + ")";
          }
          out += "\n";
          for (const Link& link : ring.links) {
            out += "      " + address_text(link.from) + " -> " + address_text(link.to) + ": " + tally_text(link.tally) + "\n";
          }
        }
        break;
      case Kind::second_feeds:
        for (const SecondFeed& second : findings.second_feeds) {
          out += "    " + address_text(second.node) + ": " + messages_text(second.tally.messages) + "\n";
          for (const Feed& feed : second.feeds) {
            out += "      through " + address_text(feed.neighbour) + ": " + tally_text(feed.tally) + "\n";
          }
        }
        break;
      case Kind::changed_feeds:
        for (const ChangedFeed& change : findings.changed_feeds) {
          // The first line gives only the two dates around the change; the two lines below give
          // the full tally of each neighbour.
          out += "    " + address_text(change.node) + ": from " + address_text(change.from.neighbour) + " to " +
                 address_text(change.to.neighbour) + ", last by the old way " + text_date(change.from.tally.last) +
                 ", first by the new " + text_date(change.to.tally.first) + "\n";
          out += "      through " + address_text(change.from.neighbour) + ": " + tally_text(change.from.tally) + "\n";
          out += "      through " + address_text(change.to.neighbour) + ": " + tally_text(change.to.tally) + "\n";
        }
        break;
    }
  }
  if (findings.has_reporting_node) {
    out += "  Feeds of " + address_text(findings.reporting_node) + ":";
    // "none" needs both to be missing: with own messages alone, the "written here" line below
    // follows instead.
    if (findings.feeds.empty() && findings.own_messages.messages == 0) out += " none";
    out += "\n";
    for (const Feed& feed : findings.feeds) {
      // The share is of all messages of the area, not of the sum of the feeds listed.
      out += "    " + address_text(feed.neighbour) + ": " + messages_text(feed.tally.messages) + " (" +
             percent(feed.tally.messages, findings.messages) + "%), " + text_dates(feed.tally) + "\n";
    }
    if (findings.own_messages.messages > 0) {
      out += "    written here: " + messages_text(findings.own_messages.messages) + " (" +
             percent(findings.own_messages.messages, findings.messages) + "%), " + text_dates(findings.own_messages) +
             "\n";
    }
  }
  return out;
}

// Local time with seconds and without an offset from UTC, as "2026-12-24T02:25:09" in quotes.
// Without a date it is a bare null, not a string.
std::string json_date(int32_t date) {
  std::tm fields{};
  if (!local_fields(date, fields)) return "null";
  return '"' + local_date_text(fields, 'T', true) + '"';
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    // Unsigned, because where char is signed a byte from 0x80 up would be negative and pass the
    // test for control characters below.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
      out += escape;
    } else {
      // The return value is how far to move on in `text`, so `continue` passes over the ++i meant
      // for the single bytes above.
      i += append_as_utf8(out, text, i);
      continue;
    }
    ++i;
  }
  return out + "\"";
}

// The values of `members` are written unchanged after "area" and must be ready JSON; the names are
// quoted here. `indent` is as for Json, so the result can be set inside a larger document.
std::string findings_json(const Findings& findings, std::string_view area, size_t indent,
                          const std::vector<std::pair<std::string, std::string>>& members) {
  Json json(indent);
  json.open(nullptr, '{');
  json.member("area", json_string(area));
  for (const auto& [name, value] : members) json.member(name.c_str(), value);
  json.member("messages", findings.messages);
  json.dates(findings.dates);
  json.member("nodes", findings.node_count);
  json.member("reporting_node",
              findings.has_reporting_node ? json_string(address_text(findings.reporting_node)) : "null");
  // Each kind gets its object even without findings, with an empty "items" array, so a reader can
  // rely on the keys.
  for (const KindSummary& summary : kind_summaries(findings)) {
    json.open(summary.key, '{');
    switch (summary.kind) {
      case Kind::circular_paths:
        kind_json(json, summary, true);
        json.open("items", '[');
        for (const CircularPath& path : findings.circular_paths) {
          json.open(nullptr, '{');
          json.route("loop", path.loop);
          json.member("sent_back_by", json_string(address_text(path.sent_back_by)));
          json.tally(path.tally);
          json.examples(path.examples);
          json.close('}');
        }
        json.close(']');
        break;
      case Kind::loops:
        kind_json(json, summary, true);
        json.open("items", '[');
        for (const Loop& loop : findings.loops) {
          json.open(nullptr, '{');
          json.route("loop", loop.loop);
          json.tally(loop.tally);
          json.examples(loop.examples);
          json.close('}');
        }
        json.close(']');
        break;
      case Kind::rings:
        // No message count for the ring as a whole; the counts stand with its links.
        kind_json(json, summary, false);
        json.open("items", '[');
        for (const Ring& ring : findings.rings) {
          json.open(nullptr, '{');
          json.route("cycle", ring.cycle);
          json.member("nodes", ring.nodes);
          json.dates(ring.tally);
          json.open("links", '[');
          for (const Link& link : ring.links) {
            json.open(nullptr, '{');
            json.member("from", json_string(address_text(link.from)));
            json.member("to", json_string(address_text(link.to)));
            json.tally(link.tally);
            json.close('}');
          }
          json.close(']');
          json.close('}');
        }
        json.close(']');
        break;
      case Kind::second_feeds:
        kind_json(json, summary, false);
        json.open("items", '[');
        for (const SecondFeed& second : findings.second_feeds) {
          json.open(nullptr, '{');
          json.member("node", json_string(address_text(second.node)));
          json.tally(second.tally);
          json.open("feeds", '[');
          // The feeds are elements of an array, so they have no key; a changed feed below passes
          // "from" and "to" instead.
          for (const Feed& feed : second.feeds) json.feed(nullptr, "through", feed);
          json.close(']');
          json.close('}');
        }
        json.close(']');
        break;
      case Kind::changed_feeds:
        kind_json(json, summary, false);
        json.open("items", '[');
        for (const ChangedFeed& change : findings.changed_feeds) {
          json.open(nullptr, '{');
          json.member("node", json_string(address_text(change.node)));
          json.feed("from", "through", change.from);
          json.feed("to", "through", change.to);
          json.close('}');
        }
        json.close(']');
        break;
    }
    json.close('}');
  }
  json.open("feeds", '[');
  for (const Feed& feed : findings.feeds) {
    // Written out here and not with feed(), since "percent" has to go into the same object before
    // it closes.
    json.open(nullptr, '{');
    json.member("neighbour", json_string(address_text(feed.neighbour)));
    json.tally(feed.tally);
    json.member("percent", percent(feed.tally.messages, findings.messages));
    json.close('}');
  }
  json.close(']');
  // Unlike in the text, this is written also when there are no such messages, with a count of 0
  // and 0.0 percent.
  json.open("written_here", '{');
  json.tally(findings.own_messages);
  json.member("percent", percent(findings.own_messages.messages, findings.messages));
  json.close('}');
  json.close('}');
  return std::move(json).text();
}

}  // namespace hopra::audit
