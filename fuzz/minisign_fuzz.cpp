// The minisign key and signature readers, in text and Base64 form, and verification with
// whatever key and signature the input yields. Input: key text, "\n--\n", signature text,
// "\n--\n", signed data; without a separator the whole input goes to every reader.

#include <span>

#include "fuzz_check.h"
#include "update/minisign.h"

using namespace tivli::update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = tivli::fuzz::as_text(data, size);
  std::string_view key_text = input, sig_text = input, signed_data = input;
  if (const size_t sep = input.find("\n--\n"); sep != std::string_view::npos) {
    key_text = input.substr(0, sep + 1);
    sig_text = signed_data = input.substr(sep + 4);
    if (const size_t sep2 = sig_text.find("\n--\n"); sep2 != std::string_view::npos) {
      signed_data = sig_text.substr(sep2 + 4);
      sig_text = sig_text.substr(0, sep2 + 1);
    }
  }

  auto key = parse_public_key_text(key_text);
  auto key64 = parse_public_key_base64(key_text);
  auto sig = parse_signature_text(sig_text);
  auto sig64 = parse_signature_base64(sig_text);
  for (const auto* r : {&key, &key64}) FUZZ_CHECK(r->ok() || !r->error().empty(), "key rejected without text");
  for (const auto* r : {&sig, &sig64}) FUZZ_CHECK(r->ok() || !r->error().empty(), "signature rejected without text");

  // The point is that nothing reads out of bounds on the way; the seeds also verify.
  const auto data_bytes = std::span(reinterpret_cast<const std::uint8_t*>(signed_data.data()), signed_data.size());
  for (const auto* k : {&key, &key64}) {
    if (!k->ok()) continue;
    FUZZ_CHECK(key_id_hex(k->value().key_id).size() == 16, "key id");
    for (const auto* s : {&sig, &sig64}) {
      if (!s->ok()) continue;
      auto id = check_key_id(k->value(), s->value());
      auto v = verify(k->value(), s->value(), data_bytes);
      FUZZ_CHECK(id.ok() || !v.ok(), "verified with a foreign key id");
    }
  }
  return 0;
}
