/*
 * Compiles a pattern with PCRE2 into `code_`, which Match only reads and the destructor frees; a
 * null `code_` stands for any failed construction and makes Match return false.
 */
#include "core/string/regex.h"

#include <pcre2.h>

namespace Korvath {
namespace String {

Regex::Regex(const std::string& pattern, uint32_t options) {
  uint32_t flags = 0;
  if (options & kCaseless) flags |= PCRE2_CASELESS;
  pcre2_compile_context* context = nullptr;
  if (options & kAnyCrlf) {
    context = pcre2_compile_context_create(nullptr);
    if (!context) return;
    pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);
  }
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error,
                        &offset, context);
  // The context serves compilation alone; PCRE2 accepts null here.
  pcre2_compile_context_free(context);
}

Regex::~Regex() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

bool Regex::Match(const char* subject, size_t length, RegexMatch* match) const {
  pcre2_code* code = static_cast<pcre2_code*>(code_);
  if (!code) return false;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  if (!data) return false;
  const int rc =
      pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject), length, 0, 0, data, nullptr);
  // PCRE2 returns the highest set group plus one, so unset groups at the end are not counted;
  // without a match, `match` keeps its old content.
  if (rc > 0 && match) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    match->groups_.assign(rc, std::string());
    match->set_.assign(rc, false);
    for (int i = 0; i < rc; ++i) {
      // An unset group before the last set one has no offsets to copy from.
      if (ov[2 * i] == PCRE2_UNSET) continue;
      match->groups_[i].assign(subject + ov[2 * i], ov[2 * i + 1] - ov[2 * i]);
      match->set_[i] = true;
    }
  }
  pcre2_match_data_free(data);
  return rc > 0;
}

}  // namespace String
}  // namespace Korvath
