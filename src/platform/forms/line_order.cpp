// The order of the list's lines, with the collation's own ranks of its units where they decide.
#include "platform/forms/line_order.h"

#include <QChar>
#include <QString>

#include <algorithm>
#include <bit>
#include <cstring>

namespace tamvirel::forms {

namespace {

// The locales whose collation is known to weigh the characters found below one by one, but for
// the multi-letter units found with them: no other contractions, no context. Checked against the
// collation itself on random texts in the tests. Others may have rules of their own (Czech "ch",
// Spanish "ll"), so they take the collation's path.
bool KnownLocale(const QLocale& locale) {
    switch (locale.language()) {
        case QLocale::English:
        case QLocale::German:
        case QLocale::French:
        case QLocale::Turkish:
        case QLocale::Hungarian:
            return true;
        default:
            return false;
    }
}

// The multi-letter units that Hungarian collation has, in lower case: the digraphs, the trigraph
// "dzs", and their doubled forms, which collate as the unit twice ("ccs" as "cscs"). Which case
// forms of them a locale joins is found from its collation.
const char* const kMultiLetter[] = {"cs", "dz", "gy", "ly", "ny", "sz", "ty", "zs", "dzs"};
const char* const kDoubled[] = {"ccs", "ddz", "ggy", "lly", "nny", "ssz", "tty", "zzs", "ddzs"};

// Every form of `lower` in upper and lower case.
std::vector<std::string> CaseForms(const std::string& lower) {
    std::vector<std::string> forms;
    for (unsigned mask = 0; mask < (1u << lower.size()); ++mask) {
        std::string form = lower;
        for (std::size_t i = 0; i < form.size(); ++i) {
            if ((mask & (1u << i)) != 0) {
                form[i] = static_cast<char>(form[i] - 'a' + 'A');
            }
        }
        forms.push_back(form);
    }
    return forms;
}

bool AsciiLetter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

QString Decode(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The first byte at which `a` and `b` differ, or the shorter one's length.
std::size_t Mismatch(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= n; i += 8) {
            std::uint64_t x = 0;
            std::uint64_t y = 0;
            std::memcpy(&x, a.data() + i, 8);
            std::memcpy(&y, b.data() + i, 8);
            if (x != y) {
                return i + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
            }
        }
    }
    while (i < n && a[i] == b[i]) {
        ++i;
    }
    return i;
}

}  // namespace

QCollator PersonCollator(QLocale locale) {
    if (locale.language() == QLocale::C) {
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    }
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(false);
    collator.setIgnorePunctuation(false);
    return collator;
}

LineOrder::LineOrder(const QCollator& collator) : collator_(collator) {
    fast_ = KnownLocale(collator_.locale()) && collator_.caseSensitivity() == Qt::CaseInsensitive &&
            !collator_.numericMode() && !collator_.ignorePunctuation();
    if (!fast_) {
        return;
    }
    two_byte_.resize(0x800 - 0x80);
    FindJoined();
    FindRanks();
}

void LineOrder::FindJoined() {
    const auto text = [](const std::string& bytes) { return QString::fromLatin1(bytes); };
    // A form joins when it collates after its first letters followed by any Latin letter: "cs"
    // as one letter after every "c...", where "c" and "s" would come before "c" and a Greek
    // letter (the Greek script sorting after the Latin one).
    const QString greek = QStringLiteral("\u03C9");
    for (const char* lower : kMultiLetter) {
        for (const std::string& form : CaseForms(lower)) {
            const std::string head = form.substr(0, form.size() - 1);
            if (collator_.compare(text(form), text(head) + greek) > 0) {
                joined_.push_back(Joined{form, {}, 0, false});
            }
        }
    }
    // A doubled form joins when it collates equal to its unit twice, "ccs" to "cscs".
    const std::size_t units = joined_.size();
    for (const char* lower : kDoubled) {
        for (const std::string& form : CaseForms(lower)) {
            const std::string unit = form.substr(1);
            const bool known = std::any_of(joined_.begin(), joined_.begin() + units,
                                           [&](const Joined& j) { return j.bytes == unit; });
            if (known && collator_.compare(text(form), text(unit + unit)) == 0) {
                joined_.push_back(Joined{form, {}, 0, true});
            }
        }
    }
}

void LineOrder::FindRanks() {
    struct Candidate {
        QString text;
        char32_t code = 0;  // the character, or 0 for a multi-letter unit
        int joined = -1;    // the multi-letter unit, or -1
        Rank rank;
        bool letter = false;
        char32_t base = 0;  // the letter it is made from (its canonical decomposition's first)
    };
    std::vector<Candidate> candidates;
    const auto add_range = [&](char32_t first, char32_t last) {
        for (char32_t c = first; c <= last; ++c) {
            const QChar ch(static_cast<char16_t>(c));
            const QString decomposed = QString(ch).normalized(QString::NormalizationForm_D);
            candidates.push_back(
                Candidate{QString(ch), c, -1, {}, ch.isLetter(), decomposed.at(0).unicode()});
        }
    };
    add_range(0x20, 0x7E);
    add_range(0xA0, 0x24F);
    add_range(0x2010, 0x205E);
    for (std::size_t j = 0; j < joined_.size(); ++j) {
        // Doubled forms are two units, ranked below from their single one.
        if (!joined_[j].doubled) {
            candidates.push_back(Candidate{QString::fromLatin1(joined_[j].bytes),
                                           0,
                                           static_cast<int>(j),
                                           {},
                                           true,
                                           static_cast<char32_t>(joined_[j].bytes[0])});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const Candidate& a, const Candidate& b) {
                         return collator_.compare(a.text, b.text) < 0;
                     });
    const QString highest = candidates.back().text;
    const QString zero = QStringLiteral("0");
    const QString one = QStringLiteral("1");
    // Two units have one primary weight when a digit after them decides both ways; a unit that
    // is two weights (an expansion, "ß" as "ss") or none does not pass.
    const auto same_primary = [&](const QString& x, const QString& y) {
        return collator_.compare(x + zero, y + one) < 0 && collator_.compare(x + one, y + zero) > 0;
    };
    std::uint16_t rank = 0;
    std::uint16_t group = 0;
    const Candidate* last = nullptr;
    for (Candidate& c : candidates) {
        const bool ascii = c.code >= 0x20 && c.code < 0x7F;
        if (last == nullptr) {
            // Whatever sorts before the lowest ASCII character weighs nothing at first.
            if (!ascii) {
                continue;
            }
            c.rank = Rank{++rank, ++group, 0, 0};
        } else if (collator_.compare(last->text, c.text) == 0) {
            c.rank = Rank{rank, group, 0, 0};
        } else if (same_primary(last->text, c.text)) {
            c.rank = Rank{rank, ++group, 0, 0};
        } else if (ascii || collator_.compare(c.text, last->text + highest) > 0) {
            // A weight of its own: it comes after its predecessor followed by anything, as no
            // expansion that begins with the predecessor's weight would.
            c.rank = Rank{++rank, ++group, 0, 0};
        } else {
            continue;
        }
        last = &c;
    }
    // Where a character after a letter can change it (a combining accent, "o" and U+0308 being
    // Hungarian "ö", "I" and U+0307 Turkish "İ"; a second accent that makes Turkish "ş" an "s"
    // with two accents), the letter stays at or above the letter it is made from and below the
    // next letter of another base than its own.
    std::vector<std::pair<std::uint16_t, char32_t>> letters;  // the ASCII letters' ranks
    for (const Candidate& c : candidates) {
        if (c.rank.rank != 0 && c.joined < 0 && AsciiLetter(c.code)) {
            letters.emplace_back(c.rank.rank, c.code);
        }
    }
    std::sort(letters.begin(), letters.end());
    std::vector<std::uint16_t> letter_ranks;
    for (const auto& [lr, lc] : letters) {
        if (letter_ranks.empty() || letter_ranks.back() != lr) {
            letter_ranks.push_back(lr);
        }
    }
    const auto rank_of = [&](char32_t letter) {
        std::uint16_t r = 0;
        for (const auto& [lr, lc] : letters) {
            if (lc == letter) {
                r = lr;
            }
        }
        return r;
    };
    const auto ceiling = [&](const Candidate& c) -> std::uint16_t {
        if (!c.letter) {
            return static_cast<std::uint16_t>(c.rank.rank + 1);
        }
        std::uint16_t floor = c.rank.rank;
        int skip = 0;
        if (AsciiLetter(c.base)) {
            const char32_t lower = c.base | 0x20;
            floor = std::max({floor, rank_of(lower), rank_of(lower - 0x20)});
        } else {
            skip = 1;  // made from no ASCII letter: the next letter's own range is left too
        }
        for (const std::uint16_t lr : letter_ranks) {
            if (lr > floor && skip-- == 0) {
                return lr;
            }
        }
        return static_cast<std::uint16_t>(rank + 1);
    };
    const auto floor = [&](const Candidate& c) -> std::uint16_t {
        if (!c.letter || !AsciiLetter(c.base)) {
            return c.rank.rank;
        }
        const std::uint16_t lower = rank_of(c.base | 0x20);
        const std::uint16_t upper = rank_of((c.base | 0x20) - 0x20);
        return std::min(
            {c.rank.rank, lower != 0 ? lower : c.rank.rank, upper != 0 ? upper : c.rank.rank});
    };
    for (Candidate& c : candidates) {
        if (c.rank.rank == 0) {
            continue;
        }
        c.rank.floor = floor(c);
        c.rank.ceiling = ceiling(c);
        c.rank.base = c.joined < 0 && AsciiLetter(c.base) ? static_cast<char>(c.base) : '\0';
        if (c.joined >= 0) {
            joined_[static_cast<std::size_t>(c.joined)].rank = c.rank;
        } else if (c.code < 0x80) {
            ascii_[c.code] = c.rank;
        } else if (c.code < 0x800) {
            two_byte_[c.code - 0x80] = c.rank;
        } else if (c.code >= 0x2000 && c.code < 0x2070) {
            punctuation_[c.code - 0x2000] = c.rank;
        }
    }
    // A doubled form is its unit twice, and is never taken as equal to another text unasked.
    for (Joined& doubled : joined_) {
        if (!doubled.doubled) {
            continue;
        }
        const std::string unit = doubled.bytes.substr(1);
        for (const Joined& single : joined_) {
            if (single.bytes == unit && single.rank.rank != 0) {
                doubled.rank = Rank{single.rank.rank, 0, single.rank.floor, single.rank.ceiling};
                doubled.second = single.rank.rank;
            }
        }
    }
    // Longest first among those of one pair, so that a text is read as the collation reads it,
    // by the longest match.
    std::sort(joined_.begin(), joined_.end(), [](const Joined& a, const Joined& b) {
        const std::string_view pa = std::string_view(a.bytes).substr(0, 2);
        const std::string_view pb = std::string_view(b.bytes).substr(0, 2);
        return pa != pb ? pa < pb : a.bytes.size() > b.bytes.size();
    });
    joined_.resize(std::min<std::size_t>(joined_.size(), 255));
    joined_by_pair_.assign(128 * 128, 0);
    for (std::size_t j = joined_.size(); j-- > 0;) {
        const std::string& bytes = joined_[j].bytes;
        joined_by_pair_[static_cast<unsigned char>(bytes[0]) * 128u +
                        static_cast<unsigned char>(bytes[1])] = static_cast<std::uint8_t>(j + 1);
        joined_first_.set(static_cast<unsigned char>(bytes[0]));
        for (const char c : bytes) {
            in_joined_.set(static_cast<unsigned char>(c));
        }
    }
}

bool LineOrder::Begins(std::string_view start, bool longer) const {
    if (start.size() == 1) {
        return joined_first_.test(static_cast<unsigned char>(start[0]) & 0x7F);
    }
    const auto b0 = static_cast<unsigned char>(start[0]);
    const auto b1 = static_cast<unsigned char>(start[1]);
    if (b0 >= 0x80 || b1 >= 0x80 || joined_by_pair_[b0 * 128u + b1] == 0) {
        return false;
    }
    for (std::size_t j = joined_by_pair_[b0 * 128u + b1] - 1u;
         j < joined_.size() && joined_[j].bytes.compare(0, 2, start.substr(0, 2)) == 0; ++j) {
        const std::string& bytes = joined_[j].bytes;
        if (bytes.size() >= start.size() + (longer ? 1 : 0) &&
            bytes.compare(0, start.size(), start) == 0) {
            return true;
        }
    }
    return false;
}

LineOrder::Unit LineOrder::Read(std::string_view text, std::size_t at) const {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const unsigned b0 = p[at];
    if (b0 < 0x80) {
        if (in_joined_.test(b0) && at + 1 < n && p[at + 1] < 0x80 &&
            joined_by_pair_[b0 * 128u + p[at + 1]] != 0) {
            for (std::size_t j = joined_by_pair_[b0 * 128u + p[at + 1]] - 1u;
                 j < joined_.size() && static_cast<unsigned char>(joined_[j].bytes[0]) == b0 &&
                 static_cast<unsigned char>(joined_[j].bytes[1]) == p[at + 1];
                 ++j) {
                const Joined& unit = joined_[j];
                if (text.substr(at, unit.bytes.size()) == unit.bytes) {
                    return unit.rank.rank != 0 ? Unit{unit.rank, unit.second,
                                                      static_cast<std::uint32_t>(unit.bytes.size())}
                                               : Unit{};
                }
            }
        }
        const Rank& r = ascii_[b0];
        return r.rank != 0 ? Unit{r, 0, 1} : Unit{};
    }
    if (b0 >= 0xC2 && b0 <= 0xDF && at + 1 < n && (p[at + 1] & 0xC0) == 0x80) {
        const unsigned code = ((b0 & 0x1F) << 6) | (p[at + 1] & 0x3F);
        const Rank& r = two_byte_[code - 0x80];
        return r.rank != 0 ? Unit{r, 0, 2} : Unit{};
    }
    if (b0 == 0xE2 && at + 2 < n && (p[at + 1] == 0x80 || p[at + 1] == 0x81) &&
        (p[at + 2] & 0xC0) == 0x80) {
        const unsigned offset = ((p[at + 1] & 0x3F) << 6) | (p[at + 2] & 0x3F);
        if (offset < punctuation_.size()) {
            const Rank& r = punctuation_[offset];
            return r.rank != 0 ? Unit{r, 0, 3} : Unit{};
        }
    }
    return Unit{};
}

bool LineOrder::MayJoinBeyond(std::string_view text, std::size_t at) const {
    const auto b0 = static_cast<unsigned char>(text[at]);
    if (b0 >= 0x80 || !joined_first_.test(b0)) {
        return false;
    }
    const std::size_t end = std::min(text.size(), at + 4);
    const auto beyond_ascii = [&](char c) { return static_cast<unsigned char>(c) >= 0x80; };
    if (std::none_of(text.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                     text.begin() + static_cast<std::ptrdiff_t>(end), beyond_ascii)) {
        return false;
    }
    for (std::size_t k = 1; at + k < end; ++k) {
        if (!Begins(text.substr(at, k), true)) {
            return false;
        }
        if (beyond_ascii(text[at + k])) {
            // Only a character made from the letter that would go on with the unit can join it
            // (the collation joins what is canonically the same text); one the ranks do not
            // know may be anything.
            const Unit next = Read(text, at + k);
            if (next.length == 0 || next.first.base == '\0') {
                return next.length == 0;
            }
            std::string start(text.substr(at, k));
            start += next.first.base;
            return Begins(start, false);
        }
    }
    return false;
}

LineOrder::Key LineOrder::Measure(std::string_view text) const {
    Key key;
    if (!fast_) {
        return key;
    }
    const std::size_t n = text.size();
    std::size_t i = 0;
    std::size_t previous = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    while (i < n) {
        // A single ASCII byte that begins no multi-letter unit here is a unit of its own, and
        // so is a ranked letter of two bytes.
        if (p[i] < 0x80 && SingleAt(p, n, i) && ascii_[p[i]].rank != 0) {
            previous = i++;
            continue;
        }
        if (p[i] >= 0xC2 && p[i] <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80 &&
            two_byte_[(((p[i] & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu)) - 0x80].rank != 0) {
            previous = i;
            i += 2;
            continue;
        }
        const Unit unit = Read(text, i);
        if (unit.length == 0) {
            // The unit before a character the ranks do not cover may be changed by it, as a
            // combining accent makes "o" into Hungarian "ö", a letter of its own after "o": its
            // rank only bounds it.
            if (i > 0) {
                key.decidable = static_cast<std::uint32_t>(previous);
                key.bounded = true;
                key.first_rank = previous > 0 ? Read(text, 0).first.rank : 0;
            }
            return key;
        }
        if (!joined_.empty() && MayJoinBeyond(text, i)) {
            key.decidable = static_cast<std::uint32_t>(i);
            key.bounded = true;
            key.first_rank = i > 0 ? Read(text, 0).first.rank : 0;
            return key;
        }
        previous = i;
        i += unit.length;
    }
    key.decidable = static_cast<std::uint32_t>(n);
    key.whole = true;
    key.first_rank = n > 0 ? Read(text, 0).first.rank : 0;
    return key;
}

const QCollatorSortKey& LineOrder::CollationKey(std::string_view text, const Key& key) const {
    if (key.collation_key == nullptr) {
        key.collation_key = std::make_unique<QCollatorSortKey>(collator_.sortKey(Decode(text)));
        ++keys_made_;
    }
    return *key.collation_key;
}

int LineOrder::Compare(std::string_view a, const Key& ka, std::string_view b, const Key& kb) const {
    // The collation puts the empty text before every other, even one of characters that weigh
    // nothing (a control, a soft hyphen), whose key is the empty text's.
    if (a.empty() || b.empty()) {
        return static_cast<int>(!a.empty()) - static_cast<int>(!b.empty());
    }
    if (fast_) {
        if (ka.first_rank != kb.first_rank && ka.first_rank != 0 && kb.first_rank != 0) {
            return ka.first_rank < kb.first_rank ? -1 : 1;
        }
        // The bytes both texts share are the same units with the same ranks: reading starts at
        // the last boundary of units before the first difference (after a byte that no
        // multi-letter unit holds), within both decidable prefixes. Most often the first
        // differing bytes are single ASCII units there, and their ranks decide at once.
        const std::size_t differ = Mismatch(a, b);
        const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
        const auto* pb = reinterpret_cast<const unsigned char*>(b.data());
        const auto breaks = [&](unsigned char c) { return c < 0x80 && !in_joined_.test(c); };
        if (differ < ka.decidable && differ < kb.decidable && pa[differ] < 0x80 &&
            pb[differ] < 0x80 && (differ == 0 || breaks(pa[differ - 1])) &&
            SingleAt(pa, a.size(), differ) && SingleAt(pb, b.size(), differ) &&
            ascii_[pa[differ]].rank != ascii_[pb[differ]].rank) {
            return ascii_[pa[differ]].rank < ascii_[pb[differ]].rank ? -1 : 1;
        }
        std::size_t start = std::min<std::size_t>({differ, ka.decidable, kb.decidable});
        while (start > 0 && !breaks(pa[start - 1])) {
            --start;
        }
        enum class At { Exact, Bounded, End, Unknown };
        struct Cursor {
            std::string_view text;
            const Key& key;
            std::size_t at;
            std::uint16_t pending = 0;  // the second half of a doubled unit, still to come
            Rank rank{};
            std::uint16_t second = 0;
            std::size_t next = 0;

            At Look(const LineOrder& order) {
                if (pending != 0) {
                    rank = Rank{pending, 0, pending, static_cast<std::uint16_t>(pending + 1)};
                    second = 0;
                    next = at;
                    return At::Exact;
                }
                const bool exact = at < key.decidable;
                if (exact || (at == key.decidable && key.bounded)) {
                    const Unit unit = order.Read(text, at);
                    if (unit.length == 0) {
                        return At::Unknown;
                    }
                    rank = unit.first;
                    second = unit.second;
                    next = at + unit.length;
                    return exact ? At::Exact : At::Bounded;
                }
                return key.whole && at == text.size() ? At::End : At::Unknown;
            }
            void Advance() {
                pending = pending != 0 ? 0 : second;
                at = next;
            }
            // The lowest rank that this unit may collate as, and the lowest it is sure to
            // collate before.
            std::uint16_t Floor(At state) const {
                return state == At::Exact ? rank.rank : rank.floor;
            }
            std::uint16_t Ceiling(At state) const {
                return state == At::Exact ? static_cast<std::uint16_t>(rank.rank + 1)
                                          : rank.ceiling;
            }
        };
        Cursor ca{a, ka, start};
        Cursor cb{b, kb, start};
        bool groups_differ = false;
        for (;;) {
            // Single ASCII bytes that no multi-letter unit holds, straight from the table.
            while (ca.pending == 0 && cb.pending == 0 && ca.at < ka.decidable &&
                   cb.at < kb.decidable) {
                const unsigned x = pa[ca.at];
                const unsigned y = pb[cb.at];
                if (x >= 0x80 || y >= 0x80 || !SingleAt(pa, a.size(), ca.at) ||
                    !SingleAt(pb, b.size(), cb.at)) {
                    break;
                }
                if (ascii_[x].rank != ascii_[y].rank) {
                    return ascii_[x].rank < ascii_[y].rank ? -1 : 1;
                }
                groups_differ = groups_differ || ascii_[x].group != ascii_[y].group;
                ++ca.at;
                ++cb.at;
            }
            const At sa = ca.Look(*this);
            const At sb = cb.Look(*this);
            if (sa == At::Exact && sb == At::Exact) {
                if (ca.rank.rank != cb.rank.rank) {
                    return ca.rank.rank < cb.rank.rank ? -1 : 1;
                }
                // Equal in weight; an accent or a doubled unit is left to the collation should
                // nothing after them differ.
                groups_differ =
                    groups_differ || ca.rank.group == 0 || ca.rank.group != cb.rank.group;
                ca.Advance();
                cb.Advance();
                continue;
            }
            const bool ranked_a = sa == At::Exact || sa == At::Bounded;
            const bool ranked_b = sb == At::Exact || sb == At::Bounded;
            if (sa == At::End && sb == At::End && !groups_differ) {
                return 0;
            }
            // A text that ends comes before one that goes on with a unit of some weight.
            if (sa == At::End && ranked_b) {
                return -1;
            }
            if (ranked_a && sb == At::End) {
                return 1;
            }
            if (ranked_a && ranked_b) {
                if (ca.Ceiling(sa) <= cb.Floor(sb)) {
                    return -1;
                }
                if (cb.Ceiling(sb) <= ca.Floor(sa)) {
                    return 1;
                }
            }
            break;
        }
    }
    return CollationKey(a, ka).compare(CollationKey(b, kb));
}

int LineOrder::CompareByCollation(std::string_view a, std::string_view b) const {
    return collator_.compare(Decode(a), Decode(b));
}

}  // namespace tamvirel::forms
