// A small set of enumeration values, as the component library's set types.
#pragma once

#include <cstdint>
#include <initializer_list>

// Keeps a set in one 64-bit word, where the enumerator numbered n is bit n, so enumerators must
// lie in 0 to 63. Values 1 and 3 give Bits() == 10.
template <typename E>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> values) {
        for (E v : values) Include(v);
    }

    constexpr bool Contains(E v) const { return (bits_ >> static_cast<unsigned>(v)) & 1u; }
    // The one is 64 bits wide before the shift; a plain int could not reach the upper values.
    constexpr void Include(E v) { bits_ |= std::uint64_t{1} << static_cast<unsigned>(v); }
    constexpr void Exclude(E v) { bits_ &= ~(std::uint64_t{1} << static_cast<unsigned>(v)); }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr std::uint64_t Bits() const { return bits_; }
    static constexpr TSet FromBits(std::uint64_t bits) {
        TSet s;
        s.bits_ = bits;
        return s;
    }

    constexpr TSet operator+(TSet o) const { return FromBits(bits_ | o.bits_); }
    // Values found only in `o` have no effect: {1, 3} - {3, 5} leaves {1}.
    constexpr TSet operator-(TSet o) const { return FromBits(bits_ & ~o.bits_); }
    constexpr bool operator==(const TSet&) const = default;

private:
    std::uint64_t bits_ = 0;
};
