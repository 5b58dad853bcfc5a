/*
 * Turns update records into JSON and back, reading through tables and writing by hand. A `Shape`
 * holds a record's keys and a function that reads field i; `read_document` runs one `Reader` over
 * the bytes, and `read_record` picks the object or array form, has the fields read through the
 * shape and closes the bracket. Nested records and lists go through the same functions. Faults
 * travel up as values and become text in `read_document`. The writers drive one `JsonWriter` per
 * call and spell the keys again, so a field changed in a shape must be changed in its writer too.
 */
#include "update_security/records.h"

#include <algorithm>
#include <array>

#include "update_security/encoding.h"
#include "update_security/strict_json.h"

namespace nuvrel {
namespace {

using strict_json::Fault;
using strict_json::Reader;
template <class T>
using Result = strict_json::Result<T>;

namespace fs = std::filesystem;

constexpr std::string_view EOF_VALUE = "EOF while parsing a value";

// ---- Reading ---------------------------------------------------------------------------------------------

// What the reader needs to know of a record: its names for error texts, its keys in field order, and how to
// read field i into the record.
template <class Record, std::size_t N>
struct Shape {
  // Named in the fault when the value is neither an object nor an array.
  std::string_view expectation;        // "struct UpdateManifest"
  // Named in the fault for an array that ends early; the count in this text is written by hand and
  // must agree with N.
  std::string_view array_expectation;  // "struct UpdateManifest with 8 elements"
  // The index of a key is the field number given to `read_field`, the slot in `seen`, and the
  // position in the array form.
  std::array<std::string_view, N> keys;
  // A plain function pointer, so the lambdas below capture nothing and the shapes can be
  // constants.
  Result<void> (*read_field)(Reader&, std::size_t, Record&);
};

Result<void> read_text(Reader& r, std::string& out) {
  auto s = r.read_string("a string");
  if (!s) return std::unexpected(std::move(s.error()));
  out = std::move(*s);
  return {};
}

// Differs from `read_text` in the expectation named by a fault as well as in the type: "path
// string" instead of "a string".
Result<void> read_path(Reader& r, fs::path& out) {
  auto s = r.read_string("path string");
  if (!s) return std::unexpected(std::move(s.error()));
  out = fs::path(std::move(*s));
  return {};
}

Result<void> read_u64(Reader& r, std::uint64_t& out) {
  auto n = r.read_unsigned(UINT64_MAX, "u64");
  if (!n) return std::unexpected(std::move(n.error()));
  out = *n;
  return {};
}

// The limit handed to `read_unsigned` is what makes the narrowing cast lossless: 4294967295 fits,
// 4294967296 is refused as a u32.
Result<void> read_u32(Reader& r, std::uint32_t& out) {
  auto n = r.read_unsigned(UINT32_MAX, "u32");
  if (!n) return std::unexpected(std::move(n.error()));
  out = static_cast<std::uint32_t>(*n);
  return {};
}

// Before each element of an array or member of an object (closed by `close`): false at its end, else the
// separating comma read. `first` tells whether an item was read yet; `container` names the open one in the
// text of a missing end ("a list", "an object").
Result<bool> next_item(Reader& r, bool& first, char close, std::string_view container) {
  auto next = r.skip_white_space();
  if (!next) return std::unexpected(r.fault_at_next("EOF while parsing " + std::string(container)));
  // The closing bracket stays unread; `close_object` or `close_array` takes it later.
  if (*next == close) return false;
  if (*next == ',' && !first) {
    r.advance();
    next = r.skip_white_space();
  } else if (first) {
    // Nothing is consumed before the first item. In `[,1]` the comma is therefore left for the
    // item's own reader to refuse.
    first = false;
  } else {
    return std::unexpected(r.fault_at_next("expected `,` or `" + std::string(1, close) + "`"));
  }
  if (!next) return std::unexpected(r.fault_at_next(std::string(EOF_VALUE)));
  // Reached with the bracket next only after a comma, since a bracket standing first has already
  // returned false: `[1,]` ends here, `[]` does not.
  if (*next == close) return std::unexpected(r.fault_at_next("trailing comma"));
  return true;
}

Result<bool> next_element(Reader& r, bool& first) { return next_item(r, first, ']', "a list"); }

// Reads the members after the opening brace, in whatever order they come, and leaves the closing
// brace to `read_record`. The record starts with default values, but none can pass for input,
// because success needs all N fields seen.
template <class Record, std::size_t N>
Result<Record> read_members(Reader& r, const Shape<Record, N>& shape) {
  Record record{};
  std::array<bool, N> seen{};
  bool first = true;
  for (;;) {
    auto more = next_item(r, first, '}', "an object");
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (r.skip_white_space() != '"') return std::unexpected(r.fault_at_next("key must be a string"));
    // `read_string_body` starts behind the opening quote, so the quote is consumed here.
    r.advance();
    auto key = r.read_string_body();
    if (!key) return std::unexpected(std::move(key.error()));
    const auto found = std::find(shape.keys.begin(), shape.keys.end(), *key);
    // An unknown key is refused before its value is looked at.
    if (found == shape.keys.end()) return std::unexpected(strict_json::unknown_field(*key, shape.keys.data(), N));
    const auto field = static_cast<std::size_t>(found - shape.keys.begin());
    // A repeated key is refused even with an equal value: no reading of the record may depend on which wins.
    if (seen[field]) return std::unexpected(strict_json::shape_fault("duplicate field `" + *key + "`"));
    auto colon = r.skip_white_space();
    if (!colon) return std::unexpected(r.fault_at_next("EOF while parsing an object"));
    if (*colon != ':') return std::unexpected(r.fault_at_next("expected `:`"));
    r.advance();
    if (auto value = shape.read_field(r, field, record); !value) return std::unexpected(std::move(value.error()));
    seen[field] = true;
  }
  // With several fields absent, the first in shape order is named, whatever the order in the
  // input.
  for (std::size_t i = 0; i < N; ++i)
    if (!seen[i]) return std::unexpected(strict_json::shape_fault("missing field `" + std::string(shape.keys[i]) + "`"));
  return record;
}

// Reads exactly N elements by position. It does not look beyond the last one: a further comma or
// element is met by `close_array` in `read_record`.
template <class Record, std::size_t N>
Result<Record> read_elements(Reader& r, const Shape<Record, N>& shape) {
  Record record{};
  bool first = true;
  for (std::size_t i = 0; i < N; ++i) {
    auto more = next_element(r, first);
    if (!more) return std::unexpected(std::move(more.error()));
    // i is the number of elements already read: `["a",1]` read as an artifact gives length 2 where
    // 4 are expected.
    if (!*more) return std::unexpected(strict_json::invalid_length(i, shape.array_expectation));
    if (auto value = shape.read_field(r, i, record); !value) return std::unexpected(std::move(value.error()));
  }
  return record;
}

// A record in object or array form. Its end is read even after a fault inside, so that a shape fault points
// at the closing bracket when that stands next.
template <class Record, std::size_t N>
Result<Record> read_record(Reader& r, const Shape<Record, N>& shape) {
  auto next = r.skip_white_space();
  if (!next) return std::unexpected(r.fault_at_next(std::string(EOF_VALUE)));
  Result<Record> record;
  if (*next == '{') {
    r.advance();
    record = read_members(r, shape);
    auto end = r.close_object();
    // The end's own fault counts only when the members were fine; otherwise it would hide the
    // earlier cause.
    if (record && !end) record = std::unexpected(std::move(end.error()));
  } else if (*next == '[') {
    r.advance();
    record = read_elements(r, shape);
    auto end = r.close_array();
    if (record && !end) record = std::unexpected(std::move(end.error()));
  } else {
    return std::unexpected(r.invalid_type_here(shape.expectation));
  }
  // Faults such as a missing field are built without the reader and so cannot know a position;
  // `place` is given them once the end has been tried.
  if (!record) return std::unexpected(r.place(std::move(record.error())));
  return record;
}

// Appends to `out` as it goes, so a fault can leave it partly filled. The callers' record is then
// dropped as a whole, and no partial list gets out.
template <class Record, std::size_t N>
Result<void> read_list(Reader& r, const Shape<Record, N>& shape, std::vector<Record>& out) {
  auto next = r.skip_white_space();
  if (!next) return std::unexpected(r.fault_at_next(std::string(EOF_VALUE)));
  if (*next != '[') return std::unexpected(r.invalid_type_here("a sequence"));
  r.advance();
  // The loop sits in a lambda so that its early returns still lead to `close_array` below, the
  // same order as in `read_record`.
  Result<void> items = [&]() -> Result<void> {
    bool first = true;
    for (;;) {
      auto more = next_element(r, first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      auto item = read_record(r, shape);
      if (!item) return std::unexpected(std::move(item.error()));
      out.push_back(std::move(*item));
    }
  }();
  auto end = r.close_array();
  if (items && !end) items = std::unexpected(std::move(end.error()));
  if (!items) return std::unexpected(r.place(std::move(items.error())));
  return {};
}

// The order must be that of `UpdatePhase`: reading casts the index to the enum and writing indexes
// with the enum. "launched" stands at index 2 and is enumerator 2.
constexpr std::array<std::string_view, 5> PHASE_NAMES = {"prepared", "swapped", "launched", "confirmed",
                                                         "rolledBack"};

Result<UpdatePhase> read_phase_name(Reader& r) {
  auto name = r.read_string("variant identifier");
  if (!name) return std::unexpected(std::move(name.error()));
  const auto found = std::find(PHASE_NAMES.begin(), PHASE_NAMES.end(), *name);
  // Placed at once, with the reader just past the name; the enclosing record moves on to its
  // closing bracket before it places its faults.
  if (found == PHASE_NAMES.end())
    return std::unexpected(r.place(strict_json::unknown_variant(*name, PHASE_NAMES.data(), PHASE_NAMES.size())));
  return static_cast<UpdatePhase>(found - PHASE_NAMES.begin());
}

// A phase is its name, or an object whose one member has the name as key and null as value.
Result<void> read_phase(Reader& r, UpdatePhase& out) {
  auto next = r.skip_white_space();
  if (!next) return std::unexpected(r.fault_at_next(std::string(EOF_VALUE)));
  if (*next != '"' && *next != '{') return std::unexpected(r.fault_at_next("expected value"));
  const bool object = *next == '{';
  if (object) r.advance();
  // Serves both forms: in `{"swapped":null}` the brace is already consumed and the key is read as
  // the name.
  auto phase = read_phase_name(r);
  if (!phase) return std::unexpected(std::move(phase.error()));
  if (object) {
    auto colon = r.skip_white_space();
    if (!colon) return std::unexpected(r.fault_at_next("EOF while parsing an object"));
    if (*colon != ':') return std::unexpected(r.fault_at_next("expected `:`"));
    r.advance();
    if (auto unit = r.read_null("unit"); !unit) return std::unexpected(r.place(std::move(unit.error())));
    auto end = r.skip_white_space();
    // A second member is refused too, as its comma is not the closing brace.
    if (end != '}') return std::unexpected(r.fault(end ? "expected value" : "EOF while parsing an object"));
    r.advance();
  }
  out = *phase;
  return {};
}

// The case numbers follow the key order, and `default` takes the last key. A field added at the
// end needs its own case number for the former last one, or both would be read into the same
// member.
constexpr Shape<UpdateArtifact, 4> ARTIFACT = {
    "struct UpdateArtifact", "struct UpdateArtifact with 4 elements", {"url", "size", "sha256", "signatureUrl"},
    [](Reader& r, std::size_t field, UpdateArtifact& a) -> Result<void> {
      switch (field) {
        case 0: return read_text(r, a.url);
        case 1: return read_u64(r, a.size);
        case 2: return read_text(r, a.sha256);
        default: return read_text(r, a.signature_url);
      }
    }};

constexpr Shape<UpdateManifest, 8> MANIFEST = {
    "struct UpdateManifest",
    "struct UpdateManifest with 8 elements",
    {"schema", "product", "channel", "version", "publishedAt", "minimumUpdaterVersion", "releaseNotes", "package"},
    [](Reader& r, std::size_t field, UpdateManifest& m) -> Result<void> {
      switch (field) {
        case 0: return read_text(r, m.schema);
        case 1: return read_text(r, m.product);
        case 2: return read_text(r, m.channel);
        case 3: return read_text(r, m.version);
        case 4: return read_text(r, m.published_at);
        case 5: return read_text(r, m.minimum_updater_version);
        case 6: return read_text(r, m.release_notes);
        default: {
          // A fault inside the package has been through `place` in the inner `read_record` before
          // the outer one handles it.
          auto package = read_record(r, ARTIFACT);
          if (!package) return std::unexpected(std::move(package.error()));
          m.package = std::move(*package);
          return {};
        }
      }
    }};

constexpr Shape<UpdatePackageFile, 3> PACKAGE_FILE = {
    "struct UpdatePackageFile", "struct UpdatePackageFile with 3 elements", {"path", "size", "sha256"},
    [](Reader& r, std::size_t field, UpdatePackageFile& f) -> Result<void> {
      switch (field) {
        case 0: return read_text(r, f.path);
        case 1: return read_u64(r, f.size);
        default: return read_text(r, f.sha256);
      }
    }};

constexpr Shape<UpdatePackageManifest, 4> PACKAGE_MANIFEST = {
    "struct UpdatePackageManifest", "struct UpdatePackageManifest with 4 elements",
    {"schema", "product", "version", "files"},
    [](Reader& r, std::size_t field, UpdatePackageManifest& m) -> Result<void> {
      switch (field) {
        case 0: return read_text(r, m.schema);
        case 1: return read_text(r, m.product);
        case 2: return read_text(r, m.version);
        default: return read_list(r, PACKAGE_FILE, m.files);
      }
    }};

constexpr Shape<UpdateJournal, 9> JOURNAL = {
    "struct UpdateJournal",
    "struct UpdateJournal with 9 elements",
    {"schema", "sessionId", "targetVersion", "parentPid", "installDir", "applicationPath", "stagingDir",
     "confirmationPath", "phase"},
    [](Reader& r, std::size_t field, UpdateJournal& j) -> Result<void> {
      switch (field) {
        case 0: return read_text(r, j.schema);
        case 1: return read_text(r, j.session_id);
        case 2: return read_text(r, j.target_version);
        // The one 32-bit number among the records; a larger value is a fault, not a truncation.
        case 3: return read_u32(r, j.parent_pid);
        case 4: return read_path(r, j.install_dir);
        case 5: return read_path(r, j.application_path);
        case 6: return read_path(r, j.staging_dir);
        case 7: return read_path(r, j.confirmation_path);
        default: return read_phase(r, j.phase);
      }
    }};

template <class Record, std::size_t N>
std::expected<Record, std::string> read_document(std::string_view bytes, const Shape<Record, N>& shape) {
  // Tested before a reader exists, hence the fixed position. A text of exactly 1048576 bytes is
  // still read; one byte more is refused.
  if (bytes.size() > UPDATE_RECORD_MAX_BYTES)
    return std::unexpected("input of " + std::to_string(bytes.size()) + " bytes exceeds the limit of " +
                           std::to_string(UPDATE_RECORD_MAX_BYTES) + " bytes at line 1 column 0");
  Reader r(bytes);
  auto record = read_record(r, shape);
  if (!record) return std::unexpected(record.error().text());
  // A complete record is not enough: `finish` must also accept what follows it, so a second value
  // after the first fails the whole document.
  if (auto end = r.finish(); !end) return std::unexpected(end.error().text());
  return std::move(*record);
}

// ---- Writing ---------------------------------------------------------------------------------------------

class JsonWriter {
 public:
  // Builds JSON text in call order and checks no nesting: callers pair `open` with `close`, and
  // call `key` before a member's value or `next_item` before a list element. `empty_` tells
  // whether the innermost open bracket has no item yet, which decides both the commas and the line
  // breaks.
  explicit JsonWriter(bool pretty) : pretty_(pretty) {}

  void open(char bracket) {
    out_ += bracket;
    ++depth_;
    empty_ = true;
  }
  void close(char bracket) {
    --depth_;
    // An empty list stays on one line as `[]`, even in pretty form.
    if (pretty_ && !empty_) new_line();
    out_ += bracket;
    // The bracket just closed was itself an item of the one around it, so the next sibling needs a
    // comma.
    empty_ = false;
  }
  void key(std::string_view name) {
    next_item();
    text(name);
    out_ += pretty_ ? ": " : ":";
  }
  // Before each element of a list.
  void next_item() {
    if (!empty_) out_ += ',';
    if (pretty_) new_line();
    empty_ = false;
  }
  // Escapes what JSON demands and copies other bytes unchanged, including those of multi-byte
  // characters. It does not check for UTF-8; `write_path` does so for paths before calling.
  void text(std::string_view s) {
    static constexpr char HEX[] = "0123456789abcdef";
    out_ += '"';
    for (char c : s) {
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\t': out_ += "\\t"; break;
        case '\n': out_ += "\\n"; break;
        case '\f': out_ += "\\f"; break;
        case '\r': out_ += "\\r"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            out_ += "\\u00";
            out_ += HEX[(c >> 4) & 0xF];
            out_ += HEX[c & 0xF];
          } else {
            out_ += c;
          }
      }
    }
    out_ += '"';
  }
  void number(std::uint64_t n) { out_ += std::to_string(n); }
  // Moves the text out, so it is the last call on a writer.
  std::string take() { return std::move(out_); }

 private:
  void new_line() {
    out_ += '\n';
    // Two spaces per open bracket: a member of an object inside the `files` list stands at depth
    // 3, six spaces in.
    out_.append(2 * depth_, ' ');
  }

  bool pretty_;
  std::string out_;
  std::size_t depth_ = 0;
  bool empty_ = true;
};

void serialize_update_artifact(JsonWriter& w, const UpdateArtifact& a) {
  w.open('{');
  w.key("url");
  w.text(a.url);
  w.key("size");
  w.number(a.size);
  w.key("sha256");
  w.text(a.sha256);
  w.key("signatureUrl");
  w.text(a.signature_url);
  w.close('}');
}

void serialize_update_package_file(JsonWriter& w, const UpdatePackageFile& f) {
  w.open('{');
  w.key("path");
  w.text(f.path);
  w.key("size");
  w.number(f.size);
  w.key("sha256");
  w.text(f.sha256);
  w.close('}');
}

// A path is written as its text, which must be UTF-8.
bool write_path(JsonWriter& w, const fs::path& path) {
  // On failure nothing is written and the key before it has no value, so the caller must discard
  // the text.
  if (utf8_error(path.native())) return false;
  w.text(path.native());
  return true;
}

}  // namespace

std::expected<UpdateManifest, std::string> update_manifest_from_json(std::string_view bytes) {
  return read_document(bytes, MANIFEST);
}

// The schema and product are read as plain text here; `validate_package_manifest` compares them
// with the accepted values.
std::expected<UpdatePackageManifest, std::string> package_manifest_from_json(std::string_view bytes) {
  return read_document(bytes, PACKAGE_MANIFEST);
}

std::expected<UpdateJournal, std::string> update_journal_from_json(std::string_view bytes) {
  return read_document(bytes, JOURNAL);
}

std::string serialize_update_manifest(const UpdateManifest& m) {
  JsonWriter w(false);
  w.open('{');
  w.key("schema");
  w.text(m.schema);
  w.key("product");
  w.text(m.product);
  w.key("channel");
  w.text(m.channel);
  w.key("version");
  w.text(m.version);
  w.key("publishedAt");
  w.text(m.published_at);
  w.key("minimumUpdaterVersion");
  w.text(m.minimum_updater_version);
  w.key("releaseNotes");
  w.text(m.release_notes);
  w.key("package");
  serialize_update_artifact(w, m.package);
  w.close('}');
  return w.take();
}

std::string serialize_update_package_manifest(const UpdatePackageManifest& m) {
  JsonWriter w(true);
  w.open('{');
  w.key("schema");
  w.text(m.schema);
  w.key("product");
  w.text(m.product);
  w.key("version");
  w.text(m.version);
  w.key("files");
  w.open('[');
  for (const UpdatePackageFile& f : m.files) {
    // Elements have no key to place the comma and line break, so the list does it itself.
    w.next_item();
    serialize_update_package_file(w, f);
  }
  w.close(']');
  w.close('}');
  return w.take();
}

// There is no range check: a value cast from a number outside the five phases would index past the
// table.
std::string_view serialize_update_phase(UpdatePhase phase) { return PHASE_NAMES[static_cast<std::size_t>(phase)]; }

std::expected<std::string, std::string> serialize_update_journal(const UpdateJournal& j) {
  JsonWriter w(true);
  w.open('{');
  w.key("schema");
  w.text(j.schema);
  w.key("sessionId");
  w.text(j.session_id);
  w.key("targetVersion");
  w.text(j.target_version);
  w.key("parentPid");
  w.number(j.parent_pid);
  bool encodable = true;
  // Pointers, so that the paths are not copied into the list.
  for (auto [key, path] : {std::pair<std::string_view, const fs::path*>{"installDir", &j.install_dir},
                           {"applicationPath", &j.application_path},
                           {"stagingDir", &j.staging_dir},
                           {"confirmationPath", &j.confirmation_path}}) {
    w.key(key);
    // After the first bad path the `&&` skips the remaining ones, though their keys are still
    // added; the broken text is dropped below.
    encodable = encodable && write_path(w, *path);
  }
  if (!encodable) return std::unexpected(std::string("path contains invalid UTF-8 characters"));
  w.key("phase");
  w.text(serialize_update_phase(j.phase));
  w.close('}');
  return w.take();
}

// The event name is returned beside the payload and is not part of the JSON. The phase is free
// text here, not an `UpdatePhase`.
std::pair<std::string, std::string> serialize_update_progress(std::string_view event, const UpdateProgressDto& p) {
  JsonWriter w(false);
  w.open('{');
  w.key("phase");
  w.text(p.phase);
  w.key("received");
  w.number(p.received);
  w.key("total");
  w.number(p.total);
  w.key("message");
  w.text(p.message);
  w.close('}');
  return {std::string(event), w.take()};
}

// Written only: this record has no shape, so its keys appear in this function alone.
std::string serialize_pending_update_startup(const PendingUpdateStartupDto& p) {
  JsonWriter w(false);
  w.open('{');
  w.key("sessionId");
  w.text(p.session_id);
  w.key("targetVersion");
  w.text(p.target_version);
  w.close('}');
  return w.take();
}

}  // namespace nuvrel
