#include "commands/analyze.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <unordered_map>

#include "logcore/findings.h"
#include "logcore/fingerprint.h"
#include "logcore/memory.h"
#include "logcore/mods_scan.h"
#include "logcore/rules.h"
#include "logcore/paths.h"
#include "logcore/text.h"
#include "platform/file.h"

namespace nuvrel {

namespace fs = std::filesystem;

namespace {

bool has_gz_extension(std::string_view path) {
  const std::string name = fs::path(path).filename().native();
  if (name == "." || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  return extension.size() == 2 && ascii_lower(extension[0]) == 'g' && ascii_lower(extension[1]) == 'z';
}

// The size the gzip trailer gives (modulo 2^32) when it is plausible: deflate expands at most about 1032
// times, so a larger claim is a lie. For one member below 4 GiB it is exact.
std::optional<std::size_t> trailer_size(std::string_view compressed) {
  if (compressed.size() < 18) return std::nullopt;
  const auto* tail = reinterpret_cast<const unsigned char*>(compressed.data() + compressed.size() - 4);
  const std::uint64_t size = tail[0] | (tail[1] << 8) | (tail[2] << 16) | (std::uint64_t{tail[3]} << 24);
  if (size > compressed.size() * std::uint64_t{1032}) return std::nullopt;
  return static_cast<std::size_t>(size);
}

// zlib's streaming inflate of the first member, reading the compressed bytes 32 KiB at a time; whatever
// follows the member is ignored. Its error texts are the ones reported.
std::expected<std::string, std::string> gunzip_streaming(std::string_view compressed) {
  z_stream stream{};
  // 16 + MAX_WBITS: gzip wrapper only (no zlib or raw deflate).
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::unexpected(std::string("cannot start decoder"));
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);

  std::string out;
  if (const std::optional<std::size_t> size = trailer_size(compressed)) out.reserve(*size);  // only a hint

  constexpr std::size_t IN_CHUNK = 32 * 1024;
  constexpr std::size_t OUT_CHUNK = 256 * 1024;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[OUT_CHUNK]);
  std::size_t offset = 0;
  for (;;) {
    if (stream.avail_in == 0 && offset < compressed.size()) {
      const std::size_t take = std::min(IN_CHUNK, compressed.size() - offset);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + offset));
      stream.avail_in = static_cast<uInt>(take);
      offset += take;
    }
    stream.next_out = buffer.get();
    stream.avail_out = OUT_CHUNK;
    const int rc = inflate(&stream, Z_NO_FLUSH);
    out.append(reinterpret_cast<const char*>(buffer.get()), OUT_CHUNK - stream.avail_out);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && stream.avail_in == 0 && offset >= compressed.size())
      return std::unexpected(std::string("unexpected end of file"));
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      if (rc == Z_MEM_ERROR) return std::unexpected(std::string("out of memory"));
      return std::unexpected(std::string(stream.msg ? stream.msg : "corrupt deflate stream"));
    }
  }
  return out;
}

// libdeflate's whole-buffer decoding, about 2.5 times as fast as zlib's inflate, straight into a buffer
// of the trailer's size. Nothing when it cannot decode a first member into exactly that room, or when the
// header carries a checksum (which libdeflate skips and zlib checks): zlib then decides, with its texts.
std::optional<std::string> gunzip_whole(std::string_view compressed) {
  const std::optional<std::size_t> size = trailer_size(compressed);
  constexpr unsigned char HEADER_CRC_FLAG = 0x02;
  if (!size || (static_cast<unsigned char>(compressed[3]) & HEADER_CRC_FLAG) != 0) return std::nullopt;
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!decompressor) return std::nullopt;

  std::string out;
  out.reserve(*size);
  hint_large_buffer(out.data(), out.capacity());
  libdeflate_result result = LIBDEFLATE_BAD_DATA;
  // Decoded straight into the new room: no zero-filling first.
  out.resize_and_overwrite(*size, [&](char* data, std::size_t room) {
    std::size_t used_in = 0, written = 0;
    result = libdeflate_gzip_decompress_ex(decompressor.get(), compressed.data(), compressed.size(), data, room,
                                           &used_in, &written);
    return result == LIBDEFLATE_SUCCESS ? written : 0;
  });
  if (result != LIBDEFLATE_SUCCESS) return std::nullopt;
  return out;
}

// Decodes the first gzip member of `compressed` (whatever follows it is ignored) and requires UTF-8.
std::expected<std::string, std::string> gunzip_first_member(std::string_view compressed) {
  std::optional<std::string> whole = gunzip_whole(compressed);
  std::expected<std::string, std::string> out =
      whole ? std::expected<std::string, std::string>(std::move(*whole)) : gunzip_streaming(compressed);
  if (out && !is_valid_utf8(*out)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return out;
}

}  // namespace

std::expected<std::string, std::string> read_log_file(std::string_view path) {
  // Linux opens with shared access anyway, so a log the game still writes can be read.
  std::expected<std::string, std::string> bytes = platform::read_file(fs::path(path));
  if (!bytes) return std::unexpected(std::string(path) + ": " + bytes.error());

  if (has_gz_extension(path)) {
    std::expected<std::string, std::string> text = gunzip_first_member(*bytes);
    if (!text) return std::unexpected(std::string(path) + ": invalid gzip: " + text.error());
    return text;
  }

  // Valid text is kept as read: no second copy of a large log.
  std::string text = is_valid_utf8(*bytes) ? std::move(*bytes) : decode_utf8_lossy(*bytes);
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

std::string run_label(std::string_view path) {
  const fs::path p(path);
  for (auto it = p.end(); it != p.begin();) {
    --it;
    const std::string& part = it->native();
    if (part.empty() || part == ".") continue;  // a trailing separator, or "."
    if (part == ".." || *it == p.root_directory() || *it == p.root_name()) break;
    return path_text(*it);
  }
  return std::string(path);
}

ProgressScale::ProgressScale(std::size_t files) : n_(static_cast<float>(files)) {
  for (std::size_t k = 0; k < PROGRESS_OFFSETS.size(); ++k) quotients_[k] = PROGRESS_OFFSETS[k] / n_;
}

float ProgressScale::value(std::size_t file, std::size_t phase) const {
  // Every step in single precision, so the values are exactly those the interface expects.
  if (phase == PROGRESS_OFFSETS.size()) return static_cast<float>(file + 1) / n_;
  const float base = static_cast<float>(file) / n_;
  return std::min(quotients_[phase] + base, 0.999f);
}

std::uint8_t log_file_rank(std::string_view name) {
  const std::string lowered = ascii_lowercase(name);
  if (lowered.find("debug.log") != std::string::npos) return 0;
  if (lowered.find("latest.log") != std::string::npos) return 1;
  if (lowered.find("crash") != std::string::npos) return 2;
  return 3;
}

namespace {

struct RowIndex {
  std::vector<ModInfoDto>& rows;
  std::unordered_map<std::string, std::size_t> first_by_id;

  explicit RowIndex(std::vector<ModInfoDto>& r) : rows(r) {
    for (std::size_t i = 0; i < rows.size(); ++i) first_by_id.emplace(rows[i].id, i);  // the first row wins
  }
  // The row of `id`, or a new row with its descriptive fields null.
  ModInfoDto& row(std::string_view id) {
    auto [it, added] = first_by_id.emplace(std::string(id), rows.size());
    if (added) rows.push_back(ModInfoDto{.id = std::string(id)});
    return rows[it->second];
  }
  ModInfoDto* find(std::string_view id) {
    auto it = first_by_id.find(std::string(id));
    return it == first_by_id.end() ? nullptr : &rows[it->second];
  }
};

}  // namespace

std::vector<ModInfoDto> run_mods_list(std::span<const ModInfo> scanned, const ParsedRun& run,
                                      const RunContext& context) {
  std::vector<ModInfoDto> rows = mod_info_dtos(scanned);
  RowIndex index(rows);

  // Attributed events: one lookup per distinct mod, not per event.
  std::vector<std::size_t> row_of_mod(context.mod_ids.size(), SIZE_MAX);
  for (std::size_t e = 0; e < run.events.size(); ++e) {
    const std::uint32_t m = context.event_mod[e];
    if (m == RunContext::NO_MOD) continue;
    if (row_of_mod[m] == SIZE_MAX) row_of_mod[m] = &index.row(context.mod_ids[m]) - rows.data();
    ModInfoDto& row = rows[row_of_mod[m]];
    ++row.events;
    if (is_problem_level(run.events[e].level)) ++row.problem_events;
  }

  // Namespaces named in problem events: they raise a row's problem count or add a row of their own.
  for (const NamespaceStat& stat : context.namespaces) {
    if (stat.problem_events == 0) continue;
    if (ModInfoDto* row = index.find(stat.namespace_name)) {
      row->problem_events = std::max(row->problem_events, stat.problem_events);
    } else {
      ModInfoDto& added = index.row(stat.namespace_name);
      added.events = stat.events;
      added.problem_events = stat.problem_events;
    }
  }

  std::stable_sort(rows.begin(), rows.end(), [](const ModInfoDto& a, const ModInfoDto& b) {
    if (a.problem_events != b.problem_events) return a.problem_events > b.problem_events;
    if (a.events != b.events) return a.events > b.events;
    return a.id < b.id;
  });
  return rows;
}

void sort_runs(std::vector<RunPayload>& runs) {
  // Debug logs first, then the latest log, crash reports, everything else; ties by the label's own bytes.
  std::stable_sort(runs.begin(), runs.end(), [](const RunPayload& a, const RunPayload& b) {
    const std::uint8_t ra = log_file_rank(a.label), rb = log_file_rank(b.label);
    if (ra != rb) return ra < rb;
    return a.label < b.label;
  });
}

std::expected<std::vector<RunPayload>, std::string> analyze_paths(const AnalysisSetup& setup,
                                                                  std::span<const std::string> paths,
                                                                  const std::optional<std::string>& mods_dir,
                                                                  const ProgressSink& progress) {
  if (paths.empty()) return std::unexpected(std::string("no files selected"));

  // The scan reads other files than the logs: it runs beside the loading of the book and the reading and
  // parsing of the first file, and is waited for before its index is first needed.
  BesideJob<ModScan> scan_job;
  if (mods_dir) scan_job = run_beside(setup.executor, [dir = fs::path(*mods_dir)] { return scan_mods(dir); });
  ModScan scan;
  const RuleBook rules = load_rule_book(setup.rule_dirs);
  std::optional<HistoryStore> store;
  if (setup.open_store) {
    auto opened = setup.open_store();
    if (!opened) return std::unexpected(std::move(opened.error()));
    store.emplace(std::move(*opened));
  }

  const ProgressScale scale(paths.size());
  const auto emit = [&](std::size_t file, std::size_t phase) {
    if (progress) progress(scale.value(file, phase), PROGRESS_PHASES[phase], paths[file]);
  };

  std::vector<RunPayload> runs;
  runs.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    emit(i, 0);
    std::string label = run_label(path);
    std::expected<std::string, std::string> text = read_log_file(path);
    if (!text) return std::unexpected(std::move(text.error()));

    emit(i, 1);
    const ParsedRun run = parse_log(std::move(*text));

    if (scan_job.valid()) scan = scan_job.get();

    emit(i, 2);
    // The templates and the run context are independent passes over the same read-only events, so the
    // context (one pass that serves the findings and the mods table) is built on a second thread meanwhile.
    BesideJob<RunContext> context_job =
        run_beside(setup.executor, [&] { return build_run_context(run, rules, scan.index); });
    const std::vector<Template> templates = aggregate_templates(
        run.events, [&scan](const LogEvent& event) { return attribute_event_owned(scan.index, event); });

    emit(i, 3);
    const RunContext context = context_job.get();
    const std::vector<Finding> findings = build_findings(run, rules, scan.index, context);

    emit(i, 4);
    std::int64_t run_id = -1;
    if (store) {
      auto saved = store->save_run(run, label, templates, findings);
      if (!saved) return std::unexpected(std::move(saved.error()));
      run_id = *saved;
    }
    emit(i, 5);

    RunPayload payload;
    payload.run_id = run_id;
    payload.label = std::move(label);
    payload.source_file = path;
    payload.format = std::string(format_text(run.format));
    if (auto loader = loader_text(run.loader)) payload.loader = std::string(*loader);
    payload.mc_version = run.mc_version;
    payload.degraded = run.format == LogFormat::generic;
    payload.mods_scanned = mods_dir.has_value();
    payload.templates_total = static_cast<std::uint32_t>(templates.size());
    payload.templates = template_dtos(templates, TEMPLATE_PAYLOAD_CUT);
    payload.findings = finding_dtos(findings);
    payload.mods = run_mods_list(scan.mods, run, context);
    payload.mods_warnings = scan.warnings;
    runs.push_back(std::move(payload));
  }
  sort_runs(runs);
  return runs;
}

}  // namespace nuvrel
