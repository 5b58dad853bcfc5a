#include "logcore/rules.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <unordered_set>
#include <utility>

#include "logcore/paths.h"
#include "logcore/text.h"
#include "logcore/yaml.h"
#include "platform/file.h"

namespace nuvrel {

std::string_view confidence_text(Confidence confidence) {
  return confidence == Confidence::heuristic ? "heuristic" : "confirmed";
}

namespace {

using Node = YamlDocument::Node;
using Fault = std::unexpected<std::string>;

template <typename E>
struct Variant {
  std::string_view name;
  E value;
};

constexpr std::array<Variant<RuleSeverity>, 2> SEVERITIES{{{"fatal", RuleSeverity::fatal},
                                                          {"conflict", RuleSeverity::conflict}}};
constexpr std::array<Variant<Confidence>, 2> CONFIDENCES{{{"confirmed", Confidence::confirmed},
                                                         {"heuristic", Confidence::heuristic}}};

// Reads the validated YAML tree into a RuleBook. It follows only the fixed shape of a book (book, rules, rule,
// text), so it never recurses into what a user wrote; a node shared by aliases is read once per use, which
// the reader's cap on the expanded document bounds. The first fault in document order wins; missing keys are
// reported when their mapping has been read.
class BookReader {
 public:
  explicit BookReader(const YamlDocument& doc) : doc_(doc) {}

  std::expected<RuleBook, std::string> read() {
    RuleBook book;
    bool has_schema = false;
    bool has_rules = false;
    const Node root = doc_.root();
    auto entries = mapping(root, "");
    if (!entries) return Fault(entries.error());
    auto walked = walk(*entries, "", [&](std::string_view key, Node value) -> std::expected<void, std::string> {
      if (key == "schema") {
        auto t = text(value, "schema");
        if (!t) return Fault(t.error());
        book.schema = std::move(*t);
        has_schema = true;
      } else if (key == "rules") {
        auto items = sequence(value, "rules");
        if (!items) return Fault(items.error());
        book.rules.clear();
        for (std::size_t i = 0; i < items->size(); ++i) {
          auto r = rule((*items)[i], "rules[" + std::to_string(i) + "]");
          if (!r) return Fault(r.error());
          book.rules.push_back(std::move(*r));
        }
        has_rules = true;
      }
      return {};
    });
    if (!walked) return Fault(walked.error());
    if (!has_schema) return Fault(fault("", "missing key 'schema'", root));
    if (!has_rules) return Fault(fault("", "missing key 'rules'", root));
    return book;
  }

 private:
  std::string fault(std::string_view path, std::string_view what, Node at) const {
    const YamlMark m = doc_.mark(at);
    std::string out;
    if (!path.empty()) out.append(path).append(": ");
    out.append(what);
    out += " at line " + std::to_string(m.line) + " column " + std::to_string(m.column);
    return out;
  }

  static std::string join(std::string_view path, std::string_view key) {
    return path.empty() ? std::string(key) : std::string(path) + "." + std::string(key);
  }

  // A plain, untagged empty value stands for an empty mapping or list.
  bool is_empty_value(Node n) const {
    return doc_.kind(n) == YamlKind::scalar && doc_.style(n) == YamlScalarStyle::plain && doc_.tag(n).empty() &&
           doc_.text(n).empty();
  }

  std::expected<std::span<const Node>, std::string> mapping(Node n, std::string_view path) const {
    if (doc_.kind(n) == YamlKind::mapping) return doc_.children(n);
    if (is_empty_value(n)) return std::span<const Node>();
    return Fault(fault(path, "expected a mapping, found " + std::string(yaml_kind_text(doc_.kind(n))), n));
  }

  std::expected<std::span<const Node>, std::string> sequence(Node n, std::string_view path) const {
    if (doc_.kind(n) == YamlKind::sequence) return doc_.children(n);
    if (is_empty_value(n)) return std::span<const Node>();
    return Fault(fault(path, "expected a sequence, found " + std::string(yaml_kind_text(doc_.kind(n))), n));
  }

  // Any scalar, whatever its style or tag, is taken as its text.
  std::expected<std::string, std::string> text(Node n, std::string_view path) const {
    if (doc_.kind(n) == YamlKind::scalar) return std::string(doc_.text(n));
    return Fault(fault(path, "expected a text, found " + std::string(yaml_kind_text(doc_.kind(n))), n));
  }

  // Null for an optional value; an invalid null is a fault.
  std::expected<bool, std::string> is_null(Node n, std::string_view path) const {
    switch (yaml_null_form(doc_, n)) {
      case YamlNullForm::null:
        return true;
      case YamlNullForm::invalid:
        return Fault(fault(path, "a value tagged !!null must be ~, null, Null or NULL, found '" +
                                     std::string(doc_.text(n)) + "'",
                           n));
      default:
        return false;
    }
  }

  template <typename E>
  std::expected<E, std::string> enumeration(Node n, std::string_view path,
                                            const std::array<Variant<E>, 2>& variants) const {
    const std::string expected = "expected '" + std::string(variants[0].name) + "' or '" +
                                 std::string(variants[1].name) + "'";
    if (doc_.kind(n) != YamlKind::scalar) {
      return Fault(fault(path, expected + ", found " + std::string(yaml_kind_text(doc_.kind(n))), n));
    }
    const std::string_view text = doc_.text(n);
    const std::string_view tag_name = yaml_local_tag_name(doc_, n);
    for (const Variant<E>& v : variants) {
      if (tag_name.empty() || tag_name != v.name) continue;
      // A tag that names the value carries no text of its own: empty, or a plain null word.
      const bool plain_null_word =
          doc_.style(n) == YamlScalarStyle::plain && (text == "~" || text == "null" || text == "Null" || text == "NULL");
      if (text.empty() || plain_null_word) return v.value;
      return Fault(fault(path, "tag '!" + std::string(v.name) + "' takes no value, found '" + std::string(text) + "'",
                         n));
    }
    for (const Variant<E>& v : variants) {
      if (text == v.name) return v.value;
    }
    return Fault(fault(path, "unknown value '" + std::string(text) + "', " + expected, n));
  }

  // Calls `on_key` for each entry of a form mapping whose key is a scalar, in document order; a key that is a
  // collection can name no field and is skipped. A key text seen twice is a fault.
  template <typename OnKey>
  std::expected<void, std::string> walk(std::span<const Node> entries, std::string_view path, OnKey on_key) const {
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i + 1 < entries.size(); i += 2) {
      const Node key = entries[i];
      if (doc_.kind(key) != YamlKind::scalar) continue;
      const std::string_view name = doc_.text(key);
      if (!seen.insert(name).second) return Fault(fault(path, "duplicate key '" + std::string(name) + "'", key));
      if (auto done = on_key(name, entries[i + 1]); !done) return done;
    }
    return {};
  }

  std::expected<LocalizedText, std::string> localized(Node n, const std::string& path) const {
    auto entries = mapping(n, path);
    if (!entries) return Fault(entries.error());
    LocalizedText out;
    bool has_en = false;
    auto walked = walk(*entries, path, [&](std::string_view key, Node value) -> std::expected<void, std::string> {
      if (key == "en") {
        auto t = text(value, join(path, "en"));
        if (!t) return Fault(t.error());
        out.en = std::move(*t);
        has_en = true;
      } else if (key == "de") {
        const std::string sub = join(path, "de");
        auto null = is_null(value, sub);
        if (!null) return Fault(null.error());
        if (*null) {
          out.de.reset();
        } else {
          auto t = text(value, sub);
          if (!t) return Fault(t.error());
          out.de = std::move(*t);
        }
      }
      return {};
    });
    if (!walked) return Fault(walked.error());
    if (!has_en) return Fault(fault(path, "missing key 'en'", n));
    return out;
  }

  std::expected<Rule, std::string> rule(Node n, const std::string& path) const {
    auto entries = mapping(n, path);
    if (!entries) return Fault(entries.error());
    Rule out;
    bool has_id = false;
    bool has_match_any = false;
    bool has_diagnosis = false;
    auto walked = walk(*entries, path, [&](std::string_view key, Node value) -> std::expected<void, std::string> {
      const std::string sub = join(path, key);
      if (key == "id") {
        auto t = text(value, sub);
        if (!t) return Fault(t.error());
        out.id = std::move(*t);
        has_id = true;
      } else if (key == "severity") {
        auto e = enumeration(value, sub, SEVERITIES);
        if (!e) return Fault(e.error());
        out.severity = *e;
      } else if (key == "confidence") {
        auto e = enumeration(value, sub, CONFIDENCES);
        if (!e) return Fault(e.error());
        out.confidence = *e;
      } else if (key == "match_any") {
        auto items = sequence(value, sub);
        if (!items) return Fault(items.error());
        out.match_any.clear();
        for (std::size_t i = 0; i < items->size(); ++i) {
          auto t = text((*items)[i], sub + "[" + std::to_string(i) + "]");
          if (!t) return Fault(t.error());
          out.match_any.push_back(std::move(*t));
        }
        has_match_any = true;
      } else if (key == "diagnosis") {
        auto t = localized(value, sub);
        if (!t) return Fault(t.error());
        out.diagnosis = std::move(*t);
        has_diagnosis = true;
      } else if (key == "recommendation") {
        auto null = is_null(value, sub);
        if (!null) return Fault(null.error());
        if (*null) {
          out.recommendation.reset();
        } else {
          auto t = localized(value, sub);
          if (!t) return Fault(t.error());
          out.recommendation = std::move(*t);
        }
      }
      return {};
    });
    if (!walked) return Fault(walked.error());
    if (!has_id) return Fault(fault(path, "missing key 'id'", n));
    if (!has_match_any) return Fault(fault(path, "missing key 'match_any'", n));
    if (!has_diagnosis) return Fault(fault(path, "missing key 'diagnosis'", n));
    return out;
  }

  const YamlDocument& doc_;
};

// The checks after the form: the schema, then each rule in text order. The first fault, if any.
std::optional<std::string> validate(const RuleBook& book) {
  if (book.schema != RULES_SCHEMA) {
    return "unsupported rules schema '" + book.schema + "' (expected '" + std::string(RULES_SCHEMA) + "')";
  }
  std::unordered_set<std::string_view> ids;
  for (const Rule& r : book.rules) {
    if (r.id.empty()) return "rule with empty id";
    if (!ids.insert(r.id).second) return "duplicate rule id '" + r.id + "'";
    if (r.match_any.empty()) return "rule '" + r.id + "' has no match_any patterns";
    if (std::ranges::any_of(r.match_any, [](const std::string& p) { return p.empty(); })) {
      return "rule '" + r.id + "' has an empty pattern";
    }
  }
  return std::nullopt;
}

// Errors quote values from the file, which may hold line breaks; an error must stay one line (a hostile file
// could otherwise forge lines of the error output), so line breaks and other control characters but the tab
// become '?'.
std::string one_line(std::string_view error) {
  std::string out;
  out.reserve(error.size());
  for (std::size_t pos = 0; pos < error.size();) {
    const Utf8Char c = decode_utf8_at(error, pos);  // invalid bytes decode to U+FFFD and are kept
    const bool control = (c.cp < 0x20 && c.cp != '\t') || c.cp == 0x7F || c.cp == 0x85;
    if (control || c.cp == 0x2028 || c.cp == 0x2029) {
      out.push_back('?');
    } else {
      out.append(error.substr(pos, c.len));
    }
    pos += c.len;
  }
  return out;
}

// Reads one rule file whole through the file layer: only a regular file (a link followed to what it
// names), never blocking on a FIFO or device, and never more than the cap held in memory.
std::expected<std::string, std::string> read_rule_file(const std::filesystem::path& path) {
  auto content = platform::read_file(path, MAX_RULE_FILE_BYTES);
  if (!content) return Fault(std::move(content.error()));
  if (!is_valid_utf8(*content)) return Fault("file is not valid UTF-8");
  return content;
}

void report(std::ostream& errors, const std::filesystem::path& path, std::string_view error) {
  // The path is a file name from outside as well: it must not break the line either.
  // One write per line, so lines of concurrent loads do not interleave within a line.
  const std::string line = "rules file " + one_line(path_text(path) + ": " + std::string(error)) + "\n";
  errors.write(line.data(), static_cast<std::streamsize>(line.size()));
  errors.flush();
}

}  // namespace

std::expected<RuleBook, std::string> parse_rule_book(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto doc = read_yaml(text);
  if (!doc) return Fault(one_line("invalid rules file: " + doc.error()));
  auto book = BookReader(*doc).read();
  if (!book) return Fault(one_line("invalid rules file: " + book.error()));
  if (auto fault = validate(*book)) return Fault(one_line(*fault));
  return book;
}

RuleBook merge_rule_books(std::span<const RuleBook> books) {
  // std::string orders by unsigned bytes, which is the id order wanted.
  std::map<std::string, const Rule*> by_id;
  for (const RuleBook& book : books) {
    for (const Rule& r : book.rules) by_id.insert_or_assign(r.id, &r);
  }
  RuleBook merged;
  merged.schema = std::string(RULES_SCHEMA);
  merged.rules.reserve(by_id.size());
  for (const auto& [id, r] : by_id) merged.rules.push_back(*r);
  return merged;
}

std::string_view default_rule_book_text() {
  const std::span<const unsigned char> bytes = embedded_default_rules();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

RuleBook load_rule_book(std::span<const std::filesystem::path> folders, std::ostream& errors) {
  std::vector<RuleBook> books;
  auto defaults = parse_rule_book(default_rule_book_text());
  if (!defaults) {
    const std::string line = "embedded default rules are invalid: " + defaults.error() + "\n";
    errors.write(line.data(), static_cast<std::streamsize>(line.size()));
    errors.flush();
    std::abort();
  }
  books.push_back(std::move(*defaults));

  for (const std::filesystem::path& folder : folders) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) continue;
    std::vector<std::filesystem::path> paths;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;  // an entry the listing cannot deliver ends it; the entries read so far are taken
      if (is_rule_file(it->path())) paths.push_back(it->path());
    }
    std::ranges::stable_sort(paths, path_less);
    for (const std::filesystem::path& path : paths) {
      auto content = read_rule_file(path);
      if (!content) {
        report(errors, path, content.error());
        continue;
      }
      auto book = parse_rule_book(*content);
      if (!book) {
        report(errors, path, book.error());
        continue;
      }
      books.push_back(std::move(*book));
    }
  }
  return merge_rule_books(books);
}

RuleBook load_rule_book(std::span<const std::filesystem::path> folders) { return load_rule_book(folders, std::cerr); }

bool is_rule_file(const std::filesystem::path& path) {
  // path::extension already gives ".yml" no extension and "a." the extension ".".
  const std::filesystem::path ext = path.extension();
  return ext.native() == ".yml" || ext.native() == ".yaml";
}

}  // namespace nuvrel
