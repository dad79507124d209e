// The one way every message between the tool's processes is declared: a
// table of its fields, in the order on the wire, that the encoder, the
// decoder and the documentation all walk, so that no field can be written in
// one order and read in another, and no decoder can skip a check another
// has. Each message's table is a specialization of Fields<Message> beside
// its encoder and decoder; this header walks them.
//
// A message is its presence bits (a u32, when its table has any bit), then
// its fields in order: a bool is only a presence bit; an optional is there
// when its bit is set; a number is its bytes (u8, u32, u64); a text is a u32
// size and its bytes; a list is a u32 count and its items; a nested struct
// is its fields.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/file_id.h"
#include "common/visible_text.h"
#include "wire/cursor.h"

namespace tagprobe {

// What a text may hold.
enum class TextRule : unsigned char {
  kAny,    // any bytes: a file's own text, which whoever shows it escapes
  kPlain,  // plain text (isPlainText): a reason, a type's name, shown as it is
};

// One field of a table: its NAME, where it lives in the struct (MEMBER), and
// its rules. A bool is BIT of the presence bits; an optional is there when
// BIT is set. MOST bounds a text's bytes or a list's items. A field of a
// GROUP is taken with something in it only by a decoder that accepts that
// group; any other takes it only empty (no items, no bytes, zero, absent).
// LAST marks a text whose bytes the sender writes after the frame from where
// they lie; it must be the last field of its message.
// A pointer to a member, named so that no formatter has to space its star.
template <typename Struct, typename Member>
using MemberOf = Member Struct::*;

template <typename Struct, typename Member>
struct Field {
  const char* name;
  MemberOf<Struct, Member> member;
  std::uint32_t bit = 0;
  std::size_t most = SIZE_MAX;
  TextRule rule = TextRule::kAny;
  std::uint8_t group = 0;
  const char* groupName = "";
  bool last = false;

  constexpr Field presentWith(std::uint32_t presenceBit) const {
    Field copy = *this;
    copy.bit = presenceBit;
    return copy;
  }
  constexpr Field atMost(std::size_t bound) const {
    Field copy = *this;
    copy.most = bound;
    return copy;
  }
  constexpr Field plain() const {
    Field copy = *this;
    copy.rule = TextRule::kPlain;
    return copy;
  }
  // NAME says which decoders take the group, in the documentation.
  constexpr Field ofGroup(std::uint8_t only, const char* named) const {
    Field copy = *this;
    copy.group = only;
    copy.groupName = named;
    return copy;
  }
  constexpr Field trailing() const {
    Field copy = *this;
    copy.last = true;
    return copy;
  }
};

template <typename Struct, typename Member>
constexpr Field<Struct, Member> field(const char* name, MemberOf<Struct, Member> member) {
  return {name, member};
}

// The table of STRUCT: `static constexpr auto list = std::make_tuple(...)`.
template <typename Struct>
struct Fields;

// The most list items one MESSAGE holds in all, every list's together: what
// its decoder may build, whatever each list's own bound. The encoder keeps to
// it too, so that what it sends is never refused for it.
template <typename Message>
struct ItemBudget {
  static constexpr std::size_t value = SIZE_MAX;
};

// One row of a message's documentation: the field's name (a nested one as
// "tag.title", a list's items' as "pictures[].mime"), its type on the wire
// with its bound ("u32", "plain text, at most 256", "list, at most 64"), and
// when it is there ("always", or the presence bit it needs, by name), with
// the group whose decoders alone take it with something in it, in brackets.
struct WireField {
  std::string name;
  std::string type;
  std::string when;
};

namespace wire_detail {

template <typename Struct, typename Visit>
constexpr void forEachField(Visit&& visit) {
  std::apply([&](const auto&... one) { (visit(one), ...); }, Fields<Struct>::list);
}

template <typename T, typename = void>
struct HasFields : std::false_type {};
template <typename T>
struct HasFields<T, std::void_t<decltype(Fields<T>::list)>> : std::true_type {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
constexpr bool isByte = std::is_same_v<T, std::uint8_t> || (std::is_enum_v<T> && sizeof(T) == 1);
template <typename T>
constexpr bool isWord = (std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) == 4) ||
                        (std::is_enum_v<T> && sizeof(T) == 4);
template <typename T>
constexpr bool isLong = (std::is_integral_v<T> && sizeof(T) == 8) || std::is_same_v<T, FileId>;

// The fewest bytes a value of T takes on the wire, for the check that a
// count is one the bytes left could hold.
template <typename T>
constexpr std::size_t minBytes() {
  if constexpr (std::is_same_v<T, bool> || IsOptional<T>::value) {
    return 0;
  } else if constexpr (isByte<T>) {
    return 1;
  } else if constexpr (isWord<T> || std::is_same_v<T, std::string> || IsVector<T>::value) {
    return 4;  // a number, a size or a count
  } else if constexpr (isLong<T>) {
    return 8;
  } else {
    std::size_t sum = 0;
    forEachField<T>([&](const auto& one) {
      sum += minBytes<std::decay_t<decltype(std::declval<T&>().*one.member)>>();
    });
    return sum;
  }
}

// Whether STRUCT's table, or that of a struct nested in it (not in a list),
// has a presence bit.
template <typename Struct>
constexpr std::uint32_t allBits() {
  std::uint32_t bits = 0;
  forEachField<Struct>([&](const auto& one) {
    using Member = std::decay_t<decltype(std::declval<Struct&>().*one.member)>;
    bits |= one.bit;
    if constexpr (IsOptional<Member>::value) {
      if constexpr (HasFields<typename Member::value_type>::value) {
        bits |= allBits<typename Member::value_type>();
      }
    } else if constexpr (HasFields<Member>::value) {
      bits |= allBits<Member>();
    }
  });
  return bits;
}

// The presence bits of what VALUE holds, its nested structs' included.
template <typename Struct>
std::uint32_t presence(const Struct& value) {
  std::uint32_t bits = 0;
  forEachField<Struct>([&](const auto& one) {
    const auto& member = value.*one.member;
    using Member = std::decay_t<decltype(member)>;
    if constexpr (std::is_same_v<Member, bool>) {
      if (member) bits |= one.bit;
    } else if constexpr (IsOptional<Member>::value) {
      if (member) {
        bits |= one.bit;
        if constexpr (HasFields<typename Member::value_type>::value) bits |= presence(*member);
      }
    } else if constexpr (HasFields<Member>::value) {
      bits |= presence(member);
    }
  });
  return bits;
}

// Writes a struct's fields by its table.
class Writer {
 public:
  explicit Writer(std::string& out, std::size_t items = SIZE_MAX) : out_(out), itemsLeft_(items) {}

  // The bytes of the field marked last, when it was written.
  const std::string* trailing() const { return trailing_; }

  template <typename Struct>
  void fields(const Struct& value) {
    forEachField<Struct>([&](const auto& one) { put(value.*one.member, one); });
  }

 private:
  template <typename Member, typename Table>
  void put(const Member& value, const Table& one) {
    if constexpr (std::is_same_v<Member, bool>) {
      // Only a presence bit, written before the fields.
    } else if constexpr (isByte<Member>) {
      checkNotAfterTrailing();
      putU8(out_, static_cast<std::uint8_t>(value));
    } else if constexpr (isWord<Member>) {
      checkNotAfterTrailing();
      putU32(out_, static_cast<std::uint32_t>(value));
    } else if constexpr (std::is_same_v<Member, FileId>) {
      checkNotAfterTrailing();
      putU64(out_, value.value);
    } else if constexpr (isLong<Member>) {
      checkNotAfterTrailing();
      putU64(out_, static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_same_v<Member, std::string>) {
      text(value, one.most, one.rule, one.last);
    } else if constexpr (IsVector<Member>::value) {
      using Item = typename Member::value_type;
      const std::size_t count = std::min({value.size(), one.most, itemsLeft_});
      itemsLeft_ -= count;
      checkNotAfterTrailing();
      putU32(out_, static_cast<std::uint32_t>(count));
      for (std::size_t i = 0; i < count; ++i) {
        if constexpr (std::is_same_v<Item, std::string>) {
          text(value[i], SIZE_MAX, one.rule, false);
        } else {
          fields(value[i]);
        }
      }
    } else if constexpr (IsOptional<Member>::value) {
      if (value) put(*value, one);
    } else {
      fields(value);
    }
  }

  // A text as its rule and bound keep it: plain where it must be, cut at
  // the bound. What a sender holds is within them but for text of its own
  // making, which it must not be able to send in a form the decoder refuses.
  void text(const std::string& value, std::size_t most, TextRule rule, bool last) {
    checkNotAfterTrailing();
    if (last) {
      putU32(out_, static_cast<std::uint32_t>(value.size()));
      trailing_ = &value;
      return;
    }
    if (rule == TextRule::kPlain && !isPlainText(value)) {
      putText(out_, cut(visibleText(value), most));
      return;
    }
    if (value.size() > most) {
      putText(out_, cut(value, most));
      return;
    }
    putText(out_, value);
  }

  // VALUE cut to at most MOST bytes, at the start of a character.
  static std::string cut(std::string value, std::size_t most) {
    if (value.size() <= most) return value;
    std::size_t end = most;
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xc0U) == 0x80) --end;
    value.resize(end);
    return value;
  }

  void checkNotAfterTrailing() const {
    // The trailing bytes end the frame; a field after them would be lost.
    if (trailing_) std::abort();
  }

  std::string& out_;
  std::size_t itemsLeft_;
  const std::string* trailing_ = nullptr;
};

// Reads a struct's fields by its table, with the presence bits HAS, taking
// fields of the groups in ACCEPTED.
class Reader {
 public:
  Reader(Cursor& in, std::uint32_t has, std::uint8_t accepted, std::size_t items = SIZE_MAX)
      : in_(in), has_(has), accepted_(accepted), itemsLeft_(items) {}

  template <typename Struct>
  void fields(Struct& value) {
    forEachField<Struct>([&](const auto& one) {
      const bool taken = one.group == 0 || (one.group & accepted_) != 0;
      take(value.*one.member, one, taken);
    });
  }

 private:
  template <typename Member, typename Table>
  void take(Member& value, const Table& one, bool taken) {
    if constexpr (std::is_same_v<Member, bool>) {
      value = (has_ & one.bit) != 0;
      if (value && !taken) in_.fail();
    } else if constexpr (isByte<Member>) {
      value = static_cast<Member>(in_.u8());
      if (!taken && value != Member{}) in_.fail();
    } else if constexpr (isWord<Member>) {
      value = static_cast<Member>(in_.u32());
      if (!taken && value != Member{}) in_.fail();
    } else if constexpr (std::is_same_v<Member, FileId>) {
      value.value = in_.u64();
      if (!taken && value != FileId{}) in_.fail();
    } else if constexpr (isLong<Member>) {
      value = static_cast<Member>(in_.u64());
      if (!taken && value != Member{}) in_.fail();
    } else if constexpr (std::is_same_v<Member, std::string>) {
      value = text(taken ? one.most : 0, one.rule);
    } else if constexpr (IsVector<Member>::value) {
      using Item = typename Member::value_type;
      // Reserved whole once the bytes left could hold the count, so that
      // what is built stays within a fixed multiple of the payload.
      std::size_t count = in_.count(taken ? one.most : 0, minBytes<Item>());
      if (count > itemsLeft_) count = in_.fail();
      itemsLeft_ -= count;
      value.reserve(count);
      for (; count > 0 && in_.good(); --count) {
        if constexpr (std::is_same_v<Item, std::string>) {
          value.push_back(text(SIZE_MAX, one.rule));
        } else {
          fields(value.emplace_back());
        }
      }
    } else if constexpr (IsOptional<Member>::value) {
      if ((has_ & one.bit) == 0) return;
      if (!taken) {
        in_.fail();
        return;
      }
      take(value.emplace(), one, true);
    } else {
      fields(value);
    }
  }

  std::string text(std::size_t most, TextRule rule) {
    std::string value = in_.text(most);
    if (rule == TextRule::kPlain && !isPlainText(value)) in_.fail();
    return value;
  }

  Cursor& in_;
  std::uint32_t has_;
  std::uint8_t accepted_;
  std::size_t itemsLeft_;
};

// The bytes VALUE holds beyond its own size: its texts' and its lists', as
// their allocations take them, nested ones included.
template <typename T>
std::size_t dynamicBytes(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    // Short texts live inside the string itself.
    return value.capacity() > 15 ? value.capacity() + 1 : 0;
  } else if constexpr (IsVector<T>::value) {
    std::size_t bytes = value.capacity() * sizeof(typename T::value_type);
    for (const auto& item : value) bytes += dynamicBytes(item);
    return bytes;
  } else if constexpr (IsOptional<T>::value) {
    return value ? dynamicBytes(*value) : 0;
  } else if constexpr (HasFields<T>::value) {
    std::size_t bytes = 0;
    forEachField<T>([&](const auto& one) { bytes += dynamicBytes(value.*one.member); });
    return bytes;
  } else {
    return 0;
  }
}

// KIND ("text", "list") with its bound: "text, at most 256"; KIND alone
// when it has none.
std::string boundText(const char* kind, std::size_t most);

template <typename Struct>
void describe(std::vector<WireField>& out, const std::string& prefix, const std::string& when);

// The rows of the field ONE of a table, whose names start with PREFIX. A
// nested struct of no name adds its fields as if they were its parent's.
template <typename Member, typename Table>
void describeMember(std::vector<WireField>& out, const std::string& prefix, const Table& one,
                    const std::string& itemsWhen) {
  const std::string name = prefix + one.name;
  std::string when = itemsWhen;
  if (one.group != 0) when += std::string(" (") + one.groupName + ")";
  if constexpr (std::is_same_v<Member, bool>) {
    // Only a bit of the presence bits.
  } else if constexpr (isByte<Member>) {
    out.push_back({name, "u8", when});
  } else if constexpr (isWord<Member>) {
    out.push_back({name, std::is_signed_v<Member> ? "i32" : "u32", when});
  } else if constexpr (std::is_same_v<Member, FileId>) {
    out.push_back({name, "u64", when});
  } else if constexpr (isLong<Member>) {
    out.push_back({name, std::is_signed_v<Member> ? "i64" : "u64", when});
  } else if constexpr (std::is_same_v<Member, std::string>) {
    const char* kind = one.rule == TextRule::kPlain ? "plain text" : "text";
    out.push_back({name, one.last ? "text, last" : boundText(kind, one.most), when});
  } else if constexpr (IsVector<Member>::value) {
    using Item = typename Member::value_type;
    if constexpr (std::is_same_v<Item, std::string>) {
      const char* kind = one.rule == TextRule::kPlain ? "plain texts" : "texts";
      out.push_back({name, boundText(kind, one.most), when});
    } else {
      out.push_back({name, boundText("list", one.most), when});
      describe<Item>(out, name + "[].", itemsWhen);
    }
  } else if constexpr (IsOptional<Member>::value) {
    using Value = typename Member::value_type;
    std::string present = name;
    if (one.group != 0) present += std::string(" (") + one.groupName + ")";
    if constexpr (HasFields<Value>::value) {
      describe<Value>(out, name + ".", present);
    } else {
      Table plain = one;
      plain.group = 0;
      describeMember<Value>(out, prefix, plain, present);
    }
  } else {
    describe<Member>(out, *one.name == '\0' ? prefix : name + ".", when);
  }
}

template <typename Struct>
void describe(std::vector<WireField>& out, const std::string& prefix, const std::string& when) {
  forEachField<Struct>([&](const auto& one) {
    using Member = std::decay_t<decltype(std::declval<Struct&>().*one.member)>;
    describeMember<Member>(out, prefix, one, when);
  });
}

}  // namespace wire_detail

// Appends MESSAGE to OUT: its presence bits where its table has any, then
// its fields. Returns the bytes of its field marked last, which the caller
// sends after OUT, or null.
template <typename Message>
const std::string* encodeFields(std::string& out, const Message& message) {
  if constexpr (wire_detail::allBits<Message>() != 0) {
    putU32(out, wire_detail::presence(message));
  }
  wire_detail::Writer writer(out, ItemBudget<Message>::value);
  writer.fields(message);
  return writer.trailing();
}

// Reads a MESSAGE from IN as encodeFields() wrote it, taking fields of the
// groups in ACCEPTED. False, with IN marked bad, when the bytes are not one
// (a read past their end, a bound passed, a text that breaks its rule,
// presence bits that are not the ones its encoding would have, a field of
// a group not accepted that holds something).
template <typename Message>
bool decodeFields(Cursor& in, Message& message, std::uint8_t accepted = 0) {
  std::uint32_t has = 0;
  constexpr std::uint32_t every = wire_detail::allBits<Message>();
  if constexpr (every != 0) {
    has = in.u32();
    if ((has & ~every) != 0) in.fail();
  }
  wire_detail::Reader reader(in, has, accepted, ItemBudget<Message>::value);
  reader.fields(message);
  // A bit for a field whose block is absent (a sample width without audio)
  // was not read: the bits must be the ones the encoder writes.
  if (in.good() && wire_detail::presence(message) != has) in.fail();
  return in.good();
}

// MESSAGE's table as documentation rows, after the rows ROWS gives first.
template <typename Message>
std::vector<WireField> describeFields(std::vector<WireField> rows = {}) {
  if constexpr (wire_detail::allBits<Message>() != 0) rows.push_back({"has", "u32", "always"});
  wire_detail::describe<Message>(rows, "", "always");
  return rows;
}

}  // namespace tagprobe
