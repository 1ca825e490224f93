#pragma once
// MD5 of a file, read afresh on every call, written as lower-case hex.
#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"

namespace mabrint::host {

inline constexpr std::size_t digest_chunk_size = 1024 * 1024;

// Each byte as two lower-case hex digits, high half first.
std::string lower_hex(std::span<const std::uint8_t> bytes);

// The MD5 of the file's bytes; the operating-system error of the open or of a
// read otherwise, with no path and no prefix.
Result<std::string> file_md5_hex(const std::string& path);

// The MD5 of the running program's own file. `proc_root` stands for /proc.
Result<std::string> exe_md5_task(const std::string& proc_root = "/proc");

}  // namespace mabrint::host
