// The fast path of the line order against the collation itself, on every pair of random texts
// in each locale, Hungarian included, and the list's order built on it.
#include "platform/forms/line_order.h"

#include "offscreen_application.h"
#include "platform/forms/form.h"
#include "platform/forms/list_box.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace tamvirel::forms {
namespace {

// The pieces random texts are made of: what titles hold, and what a fast path could get wrong.
const char* const kPieces[] = {
    // ASCII letters of both cases, digits, spaces and punctuation
    "a", "b", "c", "d", "e", "g", "l", "n", "o", "s", "t", "u", "y", "z", "A", "C", "D", "G", "L",
    "N", "O", "S", "T", "Z", "0", "1", "9", " ", "  ", "-", "_", ".", ",", ":", "!", "(", "]", "'",
    "\"", "/", "\\", "@", "#", "&", "*", "+", "<", "|", "~", "`", "^",
    // Hungarian digraphs and trigraphs, and their doubled forms, in each case
    "cs", "Cs", "CS", "cS", "sz", "Sz", "SZ", "zs", "Zs", "gy", "Gy", "ny", "NY", "ly", "ty", "dz",
    "Dz", "dzs", "Dzs", "ccs", "ssz", "zzs", "nny", "lly", "tty", "ggy", "ddz",
    // accented letters, combining accents after ASCII letters, other scripts, controls
    "á", "é", "í", "ó", "ö", "ő", "ú", "ü", "ű", "Á", "É", "Ö", "Ő", "Ü", "Ű", "\xCC\x81",
    "\xCC\x88", "\xCC\x8B", "Ж", "中", "\xF0\x9F\x98\x80", "\x01", "\t", "\x7F"};

// Starts that many texts share, so that comparisons go deep.
const char* const kStarts[] = {"", "", "Dokumentum ", "ab", "cs", "Sz", "a ", "ő"};

std::vector<std::string> RandomTexts(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
    std::uniform_int_distribution<std::size_t> start(0, std::size(kStarts) - 1);
    std::uniform_int_distribution<int> length(0, 7);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) {
        std::string text = kStarts[start(random)];
        for (int n = length(random); n > 0; --n) {
            text += kPieces[piece(random)];
        }
        texts.push_back(text);
    }
    return texts;
}

QCollator PersonCollator(const char* locale) {
    QCollator collator{QLocale(QString::fromLatin1(locale))};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(false);
    collator.setIgnorePunctuation(false);
    return collator;
}

int Sign(int value) {
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

class LineOrderInLocale : public ::testing::TestWithParam<const char*> {};

TEST_P(LineOrderInLocale, AgreesWithTheCollationOnEveryPairOfRandomTexts) {
    const LineOrder order(PersonCollator(GetParam()));
    ASSERT_TRUE(order.FastPathOn()) << "a check of nothing: the fast path is off";
    const std::vector<std::string> texts = RandomTexts(700, 20261216);
    std::vector<LineOrder::Key> keys;
    std::size_t whole = 0;
    for (const std::string& text : texts) {
        keys.push_back(order.Measure(text));
        whole += keys.back().whole ? 1 : 0;
    }
    // Both paths are taken: texts the ranks decide whole, and texts that need the collation.
    EXPECT_GT(whole, texts.size() / 10);
    EXPECT_LT(whole, texts.size());
    int disagreements = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = 0; j < texts.size(); ++j) {
            const int fast = Sign(order.Compare(texts[i], keys[i], texts[j], keys[j]));
            const int plain = Sign(order.CompareByCollation(texts[i], texts[j]));
            if (fast != plain && ++disagreements <= 10) {
                ADD_FAILURE() << "\"" << texts[i] << "\" against \"" << texts[j] << "\": " << fast
                              << " where the collation says " << plain;
            }
        }
    }
    EXPECT_EQ(disagreements, 0);
}

// The letters that Hungarian joins are found, so that a fast path cannot order "cz" after "cs".
TEST(LineOrder, KeepsHungarianDigraphsInTheirPlaces) {
    const LineOrder order(PersonCollator("hu_HU"));
    const std::vector<std::string> sorted = {"cz",  "csa", "dzz", "dzsa", "nz",
                                             "nya", "sz0", "szz", "zz",   "zsa"};
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
        const LineOrder::Key a = order.Measure(sorted[i]);
        const LineOrder::Key b = order.Measure(sorted[i + 1]);
        EXPECT_LT(order.Compare(sorted[i], a, sorted[i + 1], b), 0)
            << sorted[i] << " before " << sorted[i + 1];
        EXPECT_LT(order.CompareByCollation(sorted[i], sorted[i + 1]), 0)
            << sorted[i] << " before " << sorted[i + 1] << " by the collation itself";
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, LineOrderInLocale, ::testing::Values("en_US", "hu_HU"),
                         [](const auto& info) { return std::string(info.param); });

// The list built on the order gives back the same bytes, in the order of the plain path.
TEST(LineOrderInTheList, ListsRandomLinesInTheCollationsOrder) {
    for (const char* locale : {"en_US", "hu_HU"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        const LineOrder order(PersonCollator(locale));
        std::vector<std::string> lines = RandomTexts(400, 7);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            lines[i] += std::string(114, ' ') + std::to_string(1000 + i);
        }
        TForm form(testing::TestApplication(),
                   TFormDesign{QStringLiteral("List"), {10, 10, 300, 300}, {}});
        auto* list = new TListBox(form, TListBoxDesign{{8, 8, 200, 200}, 13, 0, {}});
        for (const std::string& line : lines) {
            list->Add(line);
        }
        const auto collated = [](const std::string& line) {
            std::size_t end = line.size();
            while (end > 0 && line[end - 1] >= '0' && line[end - 1] <= '9') {
                --end;
            }
            while (end > 0 && line[end - 1] == ' ') {
                --end;
            }
            return line.substr(0, end);
        };
        std::vector<std::string> expected = lines;
        std::sort(expected.begin(), expected.end(),
                  [&](const std::string& a, const std::string& b) {
                      const int by_collation = order.CompareByCollation(collated(a), collated(b));
                      return by_collation != 0 ? by_collation < 0 : a < b;
                  });
        ASSERT_EQ(list->Count(), static_cast<int>(expected.size()));
        for (int i = 0; i < list->Count(); ++i) {
            ASSERT_EQ(list->Item(i), expected[static_cast<std::size_t>(i)])
                << locale << " line " << i;
        }
    }
    QLocale::setDefault(QLocale::system());
}

}  // namespace
}  // namespace tamvirel::forms
