// The order of the list's lines: the locale's collation ignoring case, with a fast path for text
// that the collation's own ranks of its letters decide.
#pragma once

#include <QCollator>
#include <QLocale>

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tamvirel::forms {

// The collation "as a person expects" in `locale`: its own, ignoring case, punctuation counted,
// digits as characters. The C locale has no collation of its own beyond code points, so it gets
// the common one (English).
QCollator PersonCollator(QLocale locale);

// Orders texts (UTF-8) by the locale's collation, ignoring case, their bytes breaking ties, so the
// order is total. Comparing by the collation is costly: each text's collation key takes thousands
// of instructions to make. In the locales whose rules are known here (English, German, French,
// Turkish, Hungarian), a text made of the letters, digits and punctuation that the collation
// weighs one by one collates, at its first difference in primary weight, as the ranks of those
// units do. The units and their ranks are found from the collation itself when the order is
// made: printable ASCII, the precomposed Latin letters, the common punctuation of U+2010..U+205E,
// and the multi-letter units of the locale (Hungarian "cs", "dzs", ... and their doubled forms
// "ccs", "ddzs", ..., which collate as the unit twice). Each text is measured for the prefix that
// ranks decide (Measure); two texts are compared by ranks as far as both prefixes go, and only
// where those cannot decide (a tie up to accents, a character the ranks do not cover) is the
// collation asked, through keys made then and kept by the caller. Every other locale takes the
// collation's path for every text.
class LineOrder {
  public:
    explicit LineOrder(const QCollator& collator);

    // What a text needs besides its bytes: the length of its prefix that ranks decide, and,
    // made when first needed, its collation key.
    struct Key {
        std::uint32_t decidable = 0;  // the units before this byte collate as their ranks
        bool whole = false;           // the ranks decide the whole text
        // The unit at `decidable` collates between the letter it is made from and the next
        // letter of another base, not necessarily as its own rank.
        bool bounded = false;
        // The rank of the first unit where the ranks decide it (0: they do not), which decides
        // most comparisons of texts that begin differently without reading either.
        std::uint16_t first_rank = 0;
        mutable std::unique_ptr<QCollatorSortKey> collation_key;
    };

    // The key of `text`, without its collation key.
    Key Measure(std::string_view text) const;

    // <0, 0 or >0 as `a` collates before, equal to or after `b` (their bytes not compared).
    int Compare(std::string_view a, const Key& ka, std::string_view b, const Key& kb) const;

    // For the tests, which check the fast path against the collation: the collation's own
    // comparison, whether this locale takes the fast path at all, and how many collation keys
    // Compare has made so far.
    int CompareByCollation(std::string_view a, std::string_view b) const;
    bool FastPathOn() const { return fast_; }
    std::size_t CollationKeysMade() const { return keys_made_; }

  private:
    // A unit's place: its primary rank (0: the ranks do not cover it), the group of units that
    // collate equal to it (0: unknown, never taken as equal), and, for when a character after it
    // changes it, the lowest rank it can fall to and the lowest rank it cannot reach.
    struct Rank {
        std::uint16_t rank = 0;
        std::uint16_t group = 0;
        std::uint16_t floor = 0;
        std::uint16_t ceiling = 0;
        char base = 0;  // the ASCII letter a character is made from ("s" of "ş"), or 0
    };
    // A unit read from a text: its bytes and one rank, or two for a doubled unit.
    struct Unit {
        Rank first;
        std::uint16_t second = 0;  // the rank of a doubled unit's second half, else 0
        std::uint32_t length = 0;  // 0: not a unit the ranks cover
    };
    // A multi-letter unit of the locale, as its bytes (ASCII).
    struct Joined {
        std::string bytes;
        Rank rank;
        std::uint16_t second = 0;
        bool doubled = false;  // the unit twice, "ccs" as "cs" and "cs"
    };

    void FindRanks();
    void FindJoined();
    Unit Read(std::string_view text, std::size_t at) const;
    // Whether a multi-letter unit could run from `at` into the non-ASCII character after it
    // ("c" and "ş", which is "s" and a cedilla): the collation may join them.
    bool MayJoinBeyond(std::string_view text, std::size_t at) const;
    const QCollatorSortKey& CollationKey(std::string_view text, const Key& key) const;

    QCollator collator_;
    bool fast_ = false;
    mutable std::size_t keys_made_ = 0;
    // The ranks of the characters: ASCII, U+0080..U+07FF (two bytes in UTF-8) and U+2000..U+206F.
    std::array<Rank, 128> ascii_{};
    std::vector<Rank> two_byte_;
    std::array<Rank, 0x70> punctuation_{};
    // Whether the ASCII byte at `at`, at a boundary of units, is a unit of its own: no
    // multi-letter unit holds it, or none begins with it and the ASCII byte after it (and so
    // none can run on into a character beyond ASCII either).
    bool SingleAt(const unsigned char* text, std::size_t size, std::size_t at) const {
        return !in_joined_.test(text[at]) || at + 1 == size ||
               (text[at + 1] < 0x80 && joined_by_pair_[text[at] * 128u + text[at + 1]] == 0);
    }
    // Whether a multi-letter unit begins with `start` (and is longer than it, if `longer`).
    bool Begins(std::string_view start, bool longer) const;

    // The multi-letter units, by their first two bytes and longest first; for each pair of ASCII
    // bytes, one more than the index of the first unit that begins with it (0: none); the ASCII
    // bytes that begin one, and those that any of them holds (any other ASCII byte is a unit of
    // its own, whatever is near).
    std::vector<Joined> joined_;
    std::vector<std::uint8_t> joined_by_pair_;
    std::bitset<128> joined_first_;
    std::bitset<128> in_joined_;
};

}  // namespace tamvirel::forms
