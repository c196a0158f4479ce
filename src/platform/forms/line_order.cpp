// The order of the list's lines, with ranks of single characters where they decide.
#include "platform/forms/line_order.h"

#include <QLocale>
#include <QString>

#include <algorithm>
#include <vector>

namespace tamvirel::forms {

namespace {

constexpr unsigned char FirstPrintable = 0x20;
constexpr unsigned char LastPrintable = 0x7E;

bool Printable(unsigned char c) {
    return c >= FirstPrintable && c <= LastPrintable;
}

QString Decode(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The locales whose collation of ASCII is known to be the collation of single characters but for
// the letters joined below; checked against the collation itself on random texts in the tests.
// Others may have multi-letter rules of their own, so they take the collation's path.
bool KnownLocale(const QLocale& locale) {
    return locale.language() == QLocale::English || locale.language() == QLocale::Hungarian;
}

}  // namespace

LineOrder::LineOrder(const QCollator& collator) : collator_(collator) {
    fast_ = KnownLocale(collator_.locale()) && collator_.caseSensitivity() == Qt::CaseInsensitive &&
            !collator_.numericMode() && !collator_.ignorePunctuation();
    if (!fast_) {
        return;
    }
    // Each printable character's rank: its place among all of them in the collation, characters
    // that collate equal (a letter and its capital) sharing one.
    std::vector<unsigned char> characters;
    for (unsigned c = FirstPrintable; c <= LastPrintable; ++c) {
        characters.push_back(static_cast<unsigned char>(c));
    }
    const auto text = [](unsigned char c) { return QString(QChar(c)); };
    std::stable_sort(characters.begin(), characters.end(), [&](unsigned char a, unsigned char b) {
        return collator_.compare(text(a), text(b)) < 0;
    });
    std::uint8_t rank = 0;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        if (i == 0 || collator_.compare(text(characters[i - 1]), text(characters[i])) != 0) {
            ++rank;
        }
        rank_[characters[i]] = rank;
    }
    // Pairs that a multi-letter rule of the locale joins: Hungarian's digraphs (cs, dz, gy, ly,
    // ny, sz, ty, zs; dzs begins with dz) each collate as one letter after their first, and a
    // doubled one (ccs, ddz, ggy, lly, nny, ssz, tty, zzs) as the digraph twice. Every case of
    // both letters is joined, and a doubled first letter whatever follows: text holding one is
    // left to the collation.
    if (collator_.locale().language() == QLocale::Hungarian) {
        const char* const digraphs[] = {"cs", "dz", "gy", "ly", "ny", "sz", "ty", "zs"};
        const auto join = [&](char a, char b) {
            for (const char x : {a, static_cast<char>(a - 'a' + 'A')}) {
                for (const char y : {b, static_cast<char>(b - 'a' + 'A')}) {
                    joined_.set(static_cast<unsigned char>(x) * 128u +
                                static_cast<unsigned char>(y));
                }
            }
        };
        for (const char* digraph : digraphs) {
            join(digraph[0], digraph[1]);
            join(digraph[0], digraph[0]);
        }
    }
}

LineOrder::Key LineOrder::Measure(std::string_view text) const {
    Key key;
    if (!fast_) {
        return key;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n && Printable(p[i])) {
        if (i + 1 < n && Printable(p[i + 1]) && joined_.test(p[i] * 128u + p[i + 1])) {
            // A joined pair collates as one letter that sorts after its first letter and before
            // the next one ("cs" after "c", before "d"): its first letter's rank bounds it.
            key.decidable = static_cast<std::uint32_t>(i);
            key.bounded = true;
            return key;
        }
        ++i;
    }
    if (i == n) {
        key.decidable = static_cast<std::uint32_t>(n);
        key.whole = true;
        return key;
    }
    // The letter before any other character may be changed by it, as a combining accent makes
    // "o" into Hungarian "ö", a letter of its own after "o": its rank only bounds it too.
    if (i > 0) {
        key.decidable = static_cast<std::uint32_t>(i - 1);
        key.bounded = true;
    }
    return key;
}

const QCollatorSortKey& LineOrder::CollationKey(std::string_view text, const Key& key) const {
    if (key.collation_key == nullptr) {
        key.collation_key = std::make_unique<QCollatorSortKey>(collator_.sortKey(Decode(text)));
    }
    return *key.collation_key;
}

int LineOrder::Compare(std::string_view a, const Key& ka, std::string_view b, const Key& kb) const {
    const std::size_t common = std::min(ka.decidable, kb.decidable);
    for (std::size_t i = 0; i < common; ++i) {
        const int ra = rank_[static_cast<unsigned char>(a[i])];
        const int rb = rank_[static_cast<unsigned char>(b[i])];
        if (ra != rb) {
            return ra - rb;
        }
    }
    if (ka.whole && kb.whole) {
        // Printable ASCII only, each character its own rank: the shorter text comes first.
        return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    }
    // Where the ranks stop being exact for one of them: a character of a different rank still
    // decides, and so does the end of a text that the ranks decide whole, since every printable
    // character after it weighs something.
    enum class At { Unknown, Rank, End };
    const auto at = [&](std::string_view text, const Key& key, int& rank) {
        if (key.whole && common == text.size()) {
            return At::End;
        }
        if (common < key.decidable || (common == key.decidable && key.bounded)) {
            rank = rank_[static_cast<unsigned char>(text[common])];
            return At::Rank;
        }
        return At::Unknown;
    };
    int ra = 0;
    int rb = 0;
    const At sa = at(a, ka, ra);
    const At sb = at(b, kb, rb);
    if (sa == At::Rank && sb == At::Rank && ra != rb) {
        return ra - rb;
    }
    if (sa == At::End && sb == At::Rank) {
        return -1;
    }
    if (sa == At::Rank && sb == At::End) {
        return 1;
    }
    return CollationKey(a, ka).compare(CollationKey(b, kb));
}

int LineOrder::CompareByCollation(std::string_view a, std::string_view b) const {
    return collator_.compare(Decode(a), Decode(b));
}

}  // namespace tamvirel::forms
