#pragma once
// Decoding of a console command's standard output: a byte-order mark selects
// UTF-8, UTF-16LE or UTF-16BE and is removed; anything else is GBK, decoded as
// the WHATWG gb18030 decoder does. Malformed input becomes U+FFFD.
#include <string>
#include <string_view>
#include <vector>

namespace mabrint::host {

std::string decode_gbk(std::string_view bytes);
std::string decode_command_output(std::string_view bytes);

// Lines end at a line feed; one carriage return right before it goes with it.
// A last line without a line feed counts too.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace mabrint::host
