/*
 * Reads take bytes off the front of a view the cursor does not own, so the payload must outlive
 * it. A failed read empties that view, which makes every later read fail too and give zero or an
 * empty text, so a caller can check good() once after several reads. The put functions append the
 * matching layouts.
 */
#include "wire/cursor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tagprobe {

namespace {

template <typename Value>
void put(std::string& out, Value value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof bytes);
  out.append(bytes, sizeof bytes);
}

}  // namespace

std::uint32_t Cursor::fail() {
  good_ = false;
  bytes_ = {};
  return 0;
}

std::uint8_t Cursor::u8() {
  if (bytes_.empty()) return static_cast<std::uint8_t>(fail());
  const auto value = static_cast<std::uint8_t>(bytes_.front());
  bytes_.remove_prefix(1);
  return value;
}

std::uint32_t Cursor::u32() {
  std::uint32_t value = 0;
  if (bytes_.size() < sizeof value) return fail();
  std::memcpy(&value, bytes_.data(), sizeof value);
  bytes_.remove_prefix(sizeof value);
  return value;
}

std::uint64_t Cursor::u64() {
  std::uint64_t value = 0;
  if (bytes_.size() < sizeof value) return fail();
  std::memcpy(&value, bytes_.data(), sizeof value);
  bytes_.remove_prefix(sizeof value);
  return value;
}

std::size_t Cursor::count(std::size_t most, std::size_t minBytes) {
  const std::uint32_t value = u32();
  // Dividing cannot overflow as a product could: with 10 bytes left and minBytes 4, 10 / 4 is 2,
  // so a count of 3 is refused.
  if (!good_ || value > most || value > bytes_.size() / std::max<std::size_t>(minBytes, 1)) {
    return fail();
  }
  return value;
}

std::string Cursor::text(std::size_t most) {
  const std::uint32_t size = u32();
  // good_ goes first: a failed u32() gives 0, which would pass for an empty text.
  if (!good_ || size > most || bytes_.size() < size) return fail(), std::string();
  std::string value(bytes_.substr(0, size));
  bytes_.remove_prefix(size);
  return value;
}

void putU8(std::string& out, std::uint8_t value) { out += static_cast<char>(value); }
void putU32(std::string& out, std::uint32_t value) { put(out, value); }
void putU64(std::string& out, std::uint64_t value) { put(out, value); }

void putText(std::string& out, std::string_view value) {
  // A size its reader would take for another must never leave.
  if (value.size() > UINT32_MAX) std::abort();
  putU32(out, static_cast<std::uint32_t>(value.size()));
  out += value;
}

}  // namespace tagprobe
