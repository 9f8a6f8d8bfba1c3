// The header that configuring generates from models/catalogue.json holds what the document holds
// now: the same names in the same order and the same numbers, to the bit, as the compiler makes
// of the document's digits. A stale header or a generator that misreads the document fails here.

#include "models/Catalogue.h"
#include "processor/bank/TapeModelBank.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>
#include <fstream>
#include <string>

namespace
{
nlohmann::json readCatalogue()
{
    std::ifstream in (VARLOMO_SOURCE_DIR "/models/catalogue.json");
    EXPECT_TRUE (in.good());
    return nlohmann::json::parse (in);
}

/** A number of the document (written as a string) read as float or double, rounded once from
    its digits like a literal. */
template <typename Real>
Real numberOf (const nlohmann::json& entry)
{
    const auto text = entry.get<std::string>();
    Real value{};
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);
    EXPECT_TRUE (error == std::errc() && end == text.data() + text.size()) << text;
    return value;
}

template <typename Real>
void expectNumbersOf (const nlohmann::json& catalogue)
{
    for (size_t i = 0; i < Catalogue::levelTrimDb<Real>.size(); ++i)
    {
        SCOPED_TRACE (Catalogue::documentNames[i]);
        EXPECT_EQ (Catalogue::levelTrimDb<Real>[i], numberOf<Real> (catalogue["slots"][i]["levelTrimDb"]));
    }

    EXPECT_EQ (Catalogue::defaultBias<Real>, numberOf<Real> (catalogue["defaultBias"]));
    EXPECT_EQ (Catalogue::biasCompensationExponent<Real>,
               numberOf<Real> (catalogue["biasCompensationExponent"]));
}

std::string lowerCase (std::string s)
{
    for (auto& c : s)
        c = (char) std::tolower ((unsigned char) c);
    return s;
}
} // namespace

TEST (CatalogueHeader, HoldsTheNamesOfTheDocument)
{
    const auto catalogue = readCatalogue();

    ASSERT_EQ (catalogue["tapes"].size(), Catalogue::tapeNames.size());
    for (size_t i = 0; i < Catalogue::tapeNames.size(); ++i)
        EXPECT_EQ (catalogue["tapes"][i].get<std::string>(), Catalogue::tapeNames[i]);

    ASSERT_EQ (catalogue["tones"].size(), Catalogue::toneNames.size());
    for (size_t i = 0; i < Catalogue::toneNames.size(); ++i)
        EXPECT_EQ (catalogue["tones"][i].get<std::string>(), Catalogue::toneNames[i]);

    ASSERT_EQ (catalogue["slots"].size(), Catalogue::documentNames.size());
    for (size_t i = 0; i < Catalogue::documentNames.size(); ++i)
        EXPECT_EQ (catalogue["slots"][i]["document"].get<std::string>(), Catalogue::documentNames[i]);
}

TEST (CatalogueHeader, HoldsTheNumbersOfTheDocumentToTheBit)
{
    const auto catalogue = readCatalogue();
    ASSERT_EQ (catalogue["slots"].size(), (size_t) Catalogue::numSlots);

    {
        SCOPED_TRACE ("float");
        expectNumbersOf<float> (catalogue);
    }
    {
        SCOPED_TRACE ("double");
        expectNumbersOf<double> (catalogue);
    }
}

TEST (CatalogueHeader, EveryDocumentNamesTheTapeAndToneOfItsSlot)
{
    // The slots are listed in the bank's order, so each document name carries the names of the
    // tape and tone that select it, and the bank places the document in that slot.
    for (int tone = 1; tone <= Catalogue::numTones; ++tone)
    {
        for (int tape = 1; tape <= Catalogue::numTapes; ++tape)
        {
            const auto slot = TapeModelBank::tapeModelSlot (tape, tone);
            const std::string document = Catalogue::documentNames[(size_t) (slot - 1)];
            const auto number = std::to_string (slot);

            EXPECT_EQ (document,
                       "slot" + std::string (number.size() < 2 ? "0" : "") + number + "_" +
                           lowerCase (Catalogue::tapeNames[(size_t) (tape - 1)]) + "_" +
                           lowerCase (Catalogue::toneNames[(size_t) (tone - 1)]) + ".json");
            EXPECT_EQ (TapeModelBank::slotForDocumentName (document), slot) << document;
        }
    }
}
