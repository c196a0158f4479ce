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
    "a", "b", "c", "d", "e", "g", "i", "l", "n", "o", "s", "t", "u", "y", "z", "A", "C", "D", "G",
    "I", "L", "N", "O", "S", "T", "Z", "0", "1", "9", " ", "  ", "-", "_", ".", ",", ":", "!", "(",
    "]", "'", "\"", "/", "\\", "@", "#", "&", "*", "+", "<", "|", "~", "`", "^",
    // Hungarian digraphs and trigraphs, and their doubled forms, in each case
    "cs", "Cs", "CS", "cS", "sz", "Sz", "SZ", "zs", "Zs", "gy", "Gy", "ny", "NY", "ly", "ty", "dz",
    "Dz", "dZ", "dzs", "Dzs", "DZS", "dzS", "ccs", "Ccs", "cCs", "CCS", "ssz", "Ssz", "zzs", "nny",
    "nNy", "lly", "tty", "ggy", "Ggy", "ddz", "ddzs", "Ddzs", "DDZS",
    // accented letters: Hungarian, German, French, Turkish, and others of Latin-1 and Extended-A
    "á", "é", "í", "ó", "ö", "ő", "ú", "ü", "ű", "Á", "É", "Ö", "Ő", "Ü", "Ű", "ä", "Ä", "ß", "à",
    "è", "ê", "ç", "Ç", "œ", "æ", "Æ", "ı", "İ", "ş", "Ş", "ğ", "Ğ", "ł", "ø", "đ", "ŀ", "ý", "ź",
    "š", "Ĳ", "ǅ", "½", "²", "\xC2\xA0", "\xC2\xAD", "×", "§",
    // punctuation beyond ASCII
    "–", "—", "…", "‘", "’", "“", "•", "‰",
    // combining accents after letters (acute, diaeresis, double acute, dot above, cedilla), other
    // scripts and letters beyond the ranks, controls
    "\xCC\x81", "\xCC\x88", "\xCC\x8B", "\xCC\x87", "\xCC\xA7", "I\xCC\x87", "o\xCC\x88", "Ж", "中",
    "ẞ", "\xF0\x9F\x98\x80", "\x01", "\t", "\x7F"};

// Starts that many texts share, so that comparisons go deep.
const char* const kStarts[] = {"",
                               "",
                               "Dokumentum ",
                               "Sz\xC3\xA1mla \xE2\x80\x93 \xC5\x91szi ",
                               "ab",
                               "cs",
                               "Sz",
                               "a ",
                               "ő",
                               "Ö",
                               "Dzs",
                               "ccs",
                               "İ",
                               "ı",
                               "Ä"};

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

QCollator CollatorOf(const char* locale) {
    return PersonCollator(QLocale(QString::fromLatin1(locale)));
}

int Sign(int value) {
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

class LineOrderInLocale : public ::testing::TestWithParam<const char*> {};

TEST_P(LineOrderInLocale, AgreesWithTheCollationOnEveryPairOfRandomTexts) {
    const LineOrder order(CollatorOf(GetParam()));
    ASSERT_TRUE(order.FastPathOn()) << "a check of nothing: the fast path is off";
    const std::vector<std::string> texts = RandomTexts(2000, 20261217);
    std::vector<LineOrder::Key> keys;
    std::size_t whole = 0;
    for (const std::string& text : texts) {
        keys.push_back(order.Measure(text));
        whole += keys.back().whole ? 1 : 0;
    }
    // Both paths are taken: texts the ranks decide whole, and texts that need the collation.
    EXPECT_GT(whole, texts.size() / 10);
    EXPECT_LT(whole, texts.size());
    // The collation's keys, which the order falls back on. Qt's comparison and its keys disagree
    // on a few texts whose accents are not in canonical order ("š" and a combining cedilla):
    // there the fast path has to agree with one of them.
    const QCollator collator = CollatorOf(GetParam());
    std::vector<QCollatorSortKey> collation_keys;
    for (const std::string& text : texts) {
        collation_keys.push_back(collator.sortKey(QString::fromStdString(text)));
    }
    int disagreements = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = 0; j < texts.size(); ++j) {
            const int fast = Sign(order.Compare(texts[i], keys[i], texts[j], keys[j]));
            const int plain = Sign(order.CompareByCollation(texts[i], texts[j]));
            const int by_keys = Sign(collation_keys[i].compare(collation_keys[j]));
            if (fast != plain && (plain == by_keys || fast != by_keys) && ++disagreements <= 10) {
                ADD_FAILURE() << ::testing::PrintToString(texts[i]) << " against "
                              << ::testing::PrintToString(texts[j]) << ": " << fast
                              << " where the collation says " << plain << " (its keys " << by_keys
                              << ")";
            }
        }
    }
    EXPECT_EQ(disagreements, 0);
}

// Titles of the letters and units the ranks cover are ordered without a single collation key:
// accented first letters, digraphs, doubled digraphs, dashes. (Letters that the collation
// weighs as two, "œ" and "ß", and "…" as three dots, are not among them; nor are two titles
// that differ in accents only, which the keys order.)
TEST_P(LineOrderInLocale, OrdersTitlesOfRankedLettersWithoutKeys) {
    const LineOrder order(CollatorOf(GetParam()));
    const std::vector<std::string> titles = {"Számla – őszi ügyek 12",
                                             "Számla – őszi ügyek 3",
                                             "Szamla",
                                             "Sz",
                                             "Dokumentum 7",
                                             "dokumentum 10",
                                             "Öt év",
                                             "Otthon",
                                             "Ütő",
                                             "Ugrás",
                                             "Ágyú",
                                             "agy",
                                             "Zsófia",
                                             "Zsuzsa",
                                             "Zoltán",
                                             "Dzsungel",
                                             "Dzsessz",
                                             "dz",
                                             "Cica",
                                             "Csaba",
                                             "Accs",
                                             "Accsa",
                                             "Kassza",
                                             "Kasza",
                                             "İstanbul",
                                             "Isparta",
                                             "ılık",
                                             "Çay",
                                             "Cami",
                                             "Şule",
                                             "Suna",
                                             "Éclair — café",
                                             "Eclair",
                                             "Über",
                                             "Ubul",
                                             "naïve",
                                             "Garçon",
                                             "Ärger",
                                             "Arzu"};
    std::vector<LineOrder::Key> keys;
    for (const std::string& title : titles) {
        keys.push_back(order.Measure(title));
        EXPECT_TRUE(keys.back().whole) << title;
    }
    for (std::size_t i = 0; i < titles.size(); ++i) {
        for (std::size_t j = 0; j < titles.size(); ++j) {
            if (titles[i] != titles[j]) {
                EXPECT_EQ(Sign(order.Compare(titles[i], keys[i], titles[j], keys[j])),
                          Sign(order.CompareByCollation(titles[i], titles[j])))
                    << titles[i] << " against " << titles[j];
            }
        }
    }
    EXPECT_EQ(order.CollationKeysMade(), 0u);
}

// The letters that Hungarian joins are found, so that a fast path cannot order "cz" after "cs".
TEST(LineOrder, KeepsHungarianDigraphsInTheirPlaces) {
    const LineOrder order(CollatorOf("hu_HU"));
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

INSTANTIATE_TEST_SUITE_P(Locales, LineOrderInLocale,
                         ::testing::Values("en_US", "hu_HU", "de_DE", "fr_FR", "tr_TR", "C"),
                         [](const auto& info) { return std::string(info.param); });

// The list built on the order gives back the same bytes, in the order of the plain path.
TEST(LineOrderInTheList, ListsRandomLinesInTheCollationsOrder) {
    for (const char* locale : {"en_US", "hu_HU", "de_DE", "fr_FR", "tr_TR", "C"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        const LineOrder order(CollatorOf(locale));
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
