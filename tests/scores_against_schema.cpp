// For the checks in CI: writes the score of every seed from FIRST to LAST,
// validates every STRIDE-th of them (every one without STRIDE) against the
// XML schema SCHEMA, in memory, as it is written, and prints one digest per
// 1,024 seeds over all of them (the digest that score_of_seed prints for
// those seeds), so that CI can pin the scores of every piece in the same
// pass. Validating takes five times as long as writing: with the scores
// pinned, CI validates a sample, and a change that pins them anew is
// validated in full. The schema's imports are found through the catalog that
// XML_CATALOG_FILES names, never on the network. One parse of the schema
// and no files: a fraction of what xmllint takes over 65,536 written files.
// With --piano first, it writes and validates the piano score of every
// STRIDE-th seed only, and prints one digest of them.
#include <libxml/parser.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlschemas.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "test_support.h"

namespace {

constexpr long kDigestBlock = 1024;
constexpr int kErrorsShown = 20;

struct Errors {
  long seed = 0;
  int count = 0;
};

// Names the seed and the score's line of each schema error; the first few
// are shown.
void report(void* data, xmlErrorPtr error) {
  auto* errors = static_cast<Errors*>(data);
  if (++errors->count > kErrorsShown) return;
  std::fprintf(stderr, "seed %ld, line %d: %s", errors->seed, error->line,
               error->message != nullptr ? error->message : "(no message)\n");
}

// Hands the score to the parser a few kilobytes at a time, as a file would
// come: given all at once, libxml2 moves what is left down after each step,
// which costs more than the validation.
struct Reading {
  const std::string* text;
  size_t at;
};

int read_some(void* context, char* buffer, int length) {
  auto* reading = static_cast<Reading*>(context);
  const size_t n = std::min(static_cast<size_t>(length), reading->text->size() - reading->at);
  std::memcpy(buffer, reading->text->data() + reading->at, n);
  reading->at += n;
  return static_cast<int>(n);
}

// Whether `score` is valid against the schema of `context`.
bool valid(xmlSchemaValidCtxtPtr context, const std::string& score) {
  Reading reading{&score, 0};
  xmlParserInputBufferPtr input =
      xmlParserInputBufferCreateIO(read_some, nullptr, &reading, XML_CHAR_ENCODING_NONE);
  if (input == nullptr) return false;
  // The buffer goes to the parser that validation makes, which frees it.
  return xmlSchemaValidateStream(context, input, XML_CHAR_ENCODING_NONE, nullptr,
                                 nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool piano = argc > 1 && std::strcmp(argv[1], "--piano") == 0;
  if (piano) {
    --argc;
    ++argv;
  }
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: scores_against_schema [--piano] SCHEMA FIRST LAST [STRIDE]\n");
    return 2;
  }
  const long first = std::strtol(argv[2], nullptr, 10), last = std::strtol(argv[3], nullptr, 10);
  const long stride = argc == 5 ? std::strtol(argv[4], nullptr, 10) : 1;
  if (stride < 1) {
    std::fprintf(stderr, "scores_against_schema: STRIDE must be a positive number\n");
    return 2;
  }
  xmlInitParser();
  xmlSetExternalEntityLoader(xmlNoNetExternalEntityLoader);
  xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(argv[1]);
  xmlSchemaPtr schema = parser != nullptr ? xmlSchemaParse(parser) : nullptr;
  if (schema == nullptr) {
    std::fprintf(stderr, "scores_against_schema: cannot read the schema %s\n", argv[1]);
    return 1;
  }
  xmlSchemaValidCtxtPtr context = xmlSchemaNewValidCtxt(schema);
  Errors errors;
  xmlSchemaSetValidStructuredErrors(context, report, &errors);

  int invalid = 0;
  long validated = 0;
  uint64_t digest = 0;
  for (long seed = first; seed <= last; seed += piano ? stride : 1) {
    std::string error;
    const Bytes file = piece_bytes(static_cast<int32_t>(seed));
    const std::string score = piano ? piano_score_of(file, &error) : score_of(file, &error);
    if (score.empty()) {
      std::fprintf(stderr, "seed %ld: %s\n", seed, error.c_str());
      return 1;
    }
    if ((seed - first) % stride == 0) {
      errors.seed = seed;
      if (!valid(context, score)) ++invalid;
      ++validated;
    }
    digest = add_to_digest(digest, score);
    if ((!piano && (seed - first + 1) % kDigestBlock == 0) || seed + (piano ? stride : 1) > last) {
      std::printf("%016" PRIx64 "\n", digest);
      digest = 0;
    }
  }
  xmlSchemaFreeValidCtxt(context);
  xmlSchemaFree(schema);
  xmlSchemaFreeParserCtxt(parser);
  xmlCleanupParser();
  if (invalid != 0) {
    std::fprintf(stderr, "%d of the %ld scores validated of seeds %ld to %ld are not valid\n",
                 invalid, validated, first, last);
    return 1;
  }
  std::fprintf(stderr, "%ld scores of seeds %ld to %ld validated\n", validated, first, last);
  return 0;
}
