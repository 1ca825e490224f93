/*
 * Lower-cases UTF-8 text. Pure ASCII is converted byte by byte, and anything else goes through one
 * ICU case map that is opened on first use and shared by later calls. The ICU path guesses an
 * output size and tries once more if the guess was too small.
 */
#include "store/unicode_lower.hpp"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <memory>

namespace mabrint::store {

namespace {

const UCaseMap* root_case_map() {
    struct Closer {
        void operator()(UCaseMap* map) const { ucasemap_close(map); }
    };
    // Root locale: the default mapping, without Turkish or Lithuanian rules.
    static const std::unique_ptr<UCaseMap, Closer> map([] {
        UErrorCode status = U_ZERO_ERROR;
        return ucasemap_open("", 0, &status);
    }());
    return map.get();
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    // Empty text also passes this test, so it comes back empty without reaching ICU.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    const UCaseMap* map = root_case_map();
    // Lower case can take more bytes than the input; 10 bytes of text get 10 + 5 + 16 = 31.
    std::string out(text.size() + text.size() / 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                              static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow ICU still reports the full length needed, so the second attempt has a
            // buffer that fits.
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status)) break;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    // Only a missing case map gets here; text unchanged is the safest answer.
    return std::string(text);
}

}  // namespace mabrint::store
