// The strict reader of the update records. The first byte chooses the record (manifest, package manifest,
// journal), the rest is its input. Checks that a record that is read is written and read back equal (and
// written the same again), and that a refusal is one line ending in its position inside the input.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "update_security/records.h"

namespace {

using namespace nuvrel;

void check_refusal(const std::string& error, std::string_view input) {
  FUZZ_CHECK(error.find('\n') == std::string::npos && error.find('\r') == std::string::npos);
  const std::size_t at = error.rfind(" at line ");
  FUZZ_CHECK(at != std::string::npos && at > 0);
  const std::size_t column_at = error.find(" column ", at);
  FUZZ_CHECK(column_at != std::string::npos);
  const std::size_t line = std::stoul(error.substr(at + 9, column_at - at - 9));
  const std::size_t column = std::stoul(error.substr(column_at + 8));
  std::size_t lines = 1;
  for (char c : input) lines += c == '\n';
  FUZZ_CHECK(line >= 1 && line <= lines);
  FUZZ_CHECK(column <= input.size());
}

template <class Record, class Read, class Write>
void round_trip(std::string_view input, Read read, Write write) {
  auto record = read(input);
  if (!record) {
    check_refusal(record.error(), input);
    return;
  }
  const std::string text = write(*record);
  auto back = read(text);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == *record);
  FUZZ_CHECK(write(*back) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      round_trip<UpdateManifest>(input, update_manifest_from_json, serialize_update_manifest);
      break;
    case 1:
      round_trip<UpdatePackageManifest>(input, package_manifest_from_json, serialize_update_package_manifest);
      break;
    default:
      // Texts read are UTF-8, so a journal read can always be written again.
      round_trip<UpdateJournal>(input, update_journal_from_json,
                                [](const UpdateJournal& j) { return serialize_update_journal(j).value(); });
      break;
  }
  return 0;
}
