// The one opener of web addresses: what an outside text may open, and what it is opened as.
#include "WindowTestSupport.h"

#include "tavrel/widgets/LinkOpener.h"

TEST (LinkOpener, OpensOnlyHttpsAddressesWithAHostAndUpgradesPlainWeb)
{
    // A null `opened` means that the text must be refused and nothing opened.
    struct Case { const char* text; const char* opened; };
    // Outer spaces are trimmed, while a space inside refuses the text. The scheme is matched in
    // any case, and http becomes https. An empty host or one starting with a dot is refused, as is
    // a text without a scheme.
    const Case cases[] = {
        { "https://www.vormel.example/studios", "https://www.vormel.example/studios" },
        { "  https://www.vormel.example/a?b=c  ", "https://www.vormel.example/a?b=c" },
        { "http://www.vormel.example/x", "https://www.vormel.example/x" },
        { "HTTP://www.vormel.example/x", "https://www.vormel.example/x" },
        { "https:///no-host", nullptr },
        { "https://", nullptr },
        { "https://.example/x", nullptr },
        { "javascript:alert(1)", nullptr },
        { "file:///etc/passwd", nullptr },
        { "ftp://www.vormel.example/", nullptr },
        { "www.vormel.example", nullptr },
        { "/relative/path", nullptr },
        { "https://www.vormel.example/a b", nullptr },
        { "", nullptr },
    };
    windowtest::OpenedAddresses opened;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // The recorder is shared by all cases, so it is emptied first and the count below belongs
        // to this case alone.
        opened.addresses.clear();
        EXPECT_EQ (tavrel::widgets::openOutsideAddress (c.text), c.opened != nullptr);
        if (c.opened != nullptr)
        {
            // Stops the test here unless there is exactly one entry, so that index 0 exists.
            ASSERT_EQ (opened.addresses.size(), 1u);
            EXPECT_EQ (opened.addresses[0], c.opened);
        }
        else
        {
            EXPECT_TRUE (opened.addresses.empty());
        }
    }

    // A build setting opens as it is.
    opened.addresses.clear();
    EXPECT_TRUE (tavrel::widgets::openSettingAddress ("https://www.vormel.example/help"));
    EXPECT_FALSE (tavrel::widgets::openSettingAddress ("   "));
    // Still one entry: the blank setting returned false and opened nothing.
    ASSERT_EQ (opened.addresses.size(), 1u);
    EXPECT_EQ (opened.addresses[0], "https://www.vormel.example/help");
}
