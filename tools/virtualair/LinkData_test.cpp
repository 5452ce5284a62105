/*
 * Checks how LinkData joins the pieces of a link's stream, finds text in it and drops what has
 * been read or is too old. Each test builds its own LinkData, and the constants Station, Other and
 * Reply are shared but not changed. Station sorts before Other, which decides the link that Take
 * tries first.
 */
#include "LinkData.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using air::LinkData;

const LinkData::Link Station{0, "NODEN-10", "STAT1"};
const LinkData::Link Other{0, "NODEN-10", "STAT2"};

const std::string Reply = "Current Logged Users\rPort(1) Call(STAT1)\rCurrent Operating Mode\r";

TEST(LinkData, TextIsFoundWhereverTheEngineCutsTheStream)
{
    for (std::size_t cut = 0; cut <= Reply.size(); ++cut) {
        LinkData data;
        data.Add(Station, Reply.substr(0, cut));
        data.Add(Station, Reply.substr(cut));
        EXPECT_EQ(data.Take("Call(STAT1)\rCurrent"), Station) << "cut at " << cut;
        EXPECT_EQ(data.Unread(Station), " Operating Mode\r") << "cut at " << cut;
    }
}

TEST(LinkData, TakenTextIsFoundAgainOnlyWhenItArrivesAgain)
{
    LinkData data;
    data.Add(Station, "P(001) Port1\rP(001) Port1\r");
    EXPECT_EQ(data.Take("P(001)"), Station);
    EXPECT_EQ(data.Take("P(001)"), Station);
    EXPECT_EQ(data.Take("P(001)"), std::nullopt);
    data.Add(Station, "P(001)");
    EXPECT_EQ(data.Take("P(001)"), Station);
}

TEST(LinkData, TextNotThereLeavesTheDataUnread)
{
    LinkData data;
    EXPECT_EQ(data.Take("WELCOME"), std::nullopt);
    data.Add(Station, "** WELC");
    EXPECT_EQ(data.Take("WELCOME"), std::nullopt);
    EXPECT_EQ(data.Unread(Station), "** WELC");
}

TEST(LinkData, LinksAreNotJoined)
{
    LinkData data;
    data.Add(Station, "WEL");
    data.Add(Other, "COME");
    EXPECT_EQ(data.Take("WELCOME"), std::nullopt);
    // Other now holds COMEWELCOME; Take reads through the match at offset 4, while Station keeps
    // its WEL.
    data.Add(Other, "WELCOME");
    EXPECT_EQ(data.Take("WELCOME"), Other);
    EXPECT_EQ(data.Unread(Station), "WEL");
}

TEST(LinkData, EmptyTextTakesWhatOneLinkHas)
{
    LinkData data;
    EXPECT_EQ(data.Take(""), std::nullopt);
    // An empty Add still creates the link's entry, so this shows that Take passes over a link with
    // nothing unread.
    data.Add(Station, "");
    EXPECT_EQ(data.Take(""), std::nullopt);
    data.Add(Station, "x");
    EXPECT_EQ(data.Take(""), Station);
    EXPECT_EQ(data.Take(""), std::nullopt);
}

TEST(LinkData, UnreadDataIsBoundedKeepingTheNewest)
{
    LinkData data;
    data.Add(Station, "OLDEST");
    // The 6 + 65533 bytes are 3 over the limit, so OLD goes now; adding NEW pushes out EST as well
    // and leaves 65533 dots before NEW.
    data.Add(Station, std::string(LinkData::MaxUnread - 3, '.'));
    data.Add(Station, "NEW");
    EXPECT_EQ(data.Unread(Station).size(), LinkData::MaxUnread);
    EXPECT_EQ(data.Take("OLDEST"), std::nullopt);
    EXPECT_EQ(data.Take("...NEW"), Station);
}

}  // namespace
