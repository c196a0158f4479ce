// The order of the list's lines: the locale's collation ignoring case, with a fast path for text
// that the collation's own ranks of single characters decide.
#pragma once

#include <QCollator>

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tamvirel::forms {

// Orders texts (UTF-8) by the locale's collation, ignoring case, their bytes breaking ties, so the
// order is total. Comparing by the collation is costly: each text's collation key takes thousands
// of instructions to make. Most titles are plain ASCII, and there a key is not needed: in the
// locales whose rules are known here (English, and Hungarian with its digraphs such as "cs",
// "sz" and "dzs"), printable ASCII text that no multi-letter rule touches collates character by
// character by each character's own rank, which the collation gives once. Each text is measured
// for the prefix that ranks decide (Decidable), and two texts are compared by ranks as far as
// both prefixes go; only where those cannot decide is the collation asked, through keys made then
// and kept by the caller. Every other locale takes the collation's path for every text.
class LineOrder {
  public:
    explicit LineOrder(const QCollator& collator);

    // What a text needs besides its bytes: the length of its prefix that ranks decide, and,
    // made when first needed, its collation key.
    struct Key {
        std::uint32_t decidable = 0;  // the characters before this one collate as their ranks
        bool whole = false;           // the ranks decide the whole text
        // The character at `decidable` collates after every character of a lower rank and
        // before every one of a higher rank, not necessarily as its own rank.
        bool bounded = false;
        mutable std::unique_ptr<QCollatorSortKey> collation_key;
    };

    // The key of `text`, without its collation key.
    Key Measure(std::string_view text) const;

    // <0, 0 or >0 as `a` collates before, equal to or after `b` (their bytes not compared).
    int Compare(std::string_view a, const Key& ka, std::string_view b, const Key& kb) const;

    // The collation's own comparison, for checking the fast path against.
    int CompareByCollation(std::string_view a, std::string_view b) const;

    // Whether this locale takes the fast path at all.
    bool FastPathOn() const { return fast_; }

  private:
    const QCollatorSortKey& CollationKey(std::string_view text, const Key& key) const;

    QCollator collator_;
    bool fast_ = false;
    // The rank of each printable ASCII character (0 for every other byte).
    std::array<std::uint8_t, 256> rank_{};
    // Pairs of printable ASCII characters that a multi-letter rule of the locale joins, indexed by
    // first * 128 + second.
    std::bitset<128 * 128> joined_;
};

}  // namespace tamvirel::forms
