/*
 * Checks the host's string, filename, value and container services through the function table,
 * mostly with tables of inputs and expected results. Text goes in through a service and is read
 * back from the handle's own fields, which keeps a setter's check independent of the getters.
 * Handles are made, used and then released through the address of their holder, which the release
 * sets to null. Some tests compare live handle counts before and after, so a handle left behind or
 * released wrongly shows up.
 */
#include "host/services/Containers.h"
#include "host/services/DataTypes.h"
#include "host/services/Filenames.h"
#include "host/services/ServiceTable.h"
#include "host/services/Strings.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

HxHostServices makeTable()
{
    HxHostServices table{};
    host::fillStringServices(table);
    host::fillFilenameServices(table);
    host::fillValueServices(table);
    host::fillContainerServices(table);
    return table;
}

const HxHostServices services = makeTable();

// The length of -1 makes the service read up to the terminating zero, so this helper cannot build
// a text with a zero byte inside. The caller releases the result.
HxString* make(const char* text)
{
    HxString* s = services.stringMake();
    services.stringSetText(s, text, -1, 0);
    return s;
}

TEST(Strings, SetTextTakesZeroTerminatedOrCountedBytes)
{
    HxString* s = services.stringMake();
    EXPECT_EQ(services.stringLength(s), 0);
    services.stringSetText(s, "halvix", -1, 0);
    EXPECT_EQ(s->text, "halvix");
    // A length of zero or more is taken as a count of bytes, so 3 keeps "hal" even though the text
    // goes on.
    services.stringSetText(s, "halvix", 3, 0);
    EXPECT_EQ(s->text, "hal");
    const char withZero[] = {'a', '\0', 'b'};
    services.stringSetText(s, withZero, 3, 0);
    EXPECT_EQ(s->text, std::string(withZero, 3)) << "a counted text may hold zero bytes";
    // The first call fails on the last argument, the second on a length below -1. Both must leave
    // the earlier text whole, not clear it.
    services.stringSetText(s, "other", -1, 7);
    services.stringSetText(s, "other", -2, 0);
    EXPECT_EQ(s->text, std::string(withZero, 3)) << "unknown encodings and lengths change nothing";
    // Null text is accepted as an empty text, unlike the refused calls above.
    services.stringSetText(s, nullptr, -1, 0);
    EXPECT_EQ(s->text, "");
    services.stringRelease(&s);
    EXPECT_EQ(s, nullptr);
    services.stringRelease(&s);
    services.stringRelease(nullptr);
}

TEST(Strings, LengthCountsCharacters)
{
    // Well-formed UTF-8 counts one per code point: the second text with umlauts has 6 bytes but 4
    // characters, the euro sign 3 bytes and 1 character. Bytes that form no valid sequence count
    // one each, and that includes sequences UTF-8 forbids: the overlong slash gives 2 and the
    // surrogate 3.
    const struct {
        const char* text;
        int32_t length;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"gr\xc3\xbc\xc3\x9f", 4}, // grüß
        {"\xe2\x82\xac", 1},       // euro sign
        {"\xf0\x9f\x98\x80!", 2},  // emoji and '!'
        {"caf\xe9", 4},            // 8-bit Latin-1: every byte is a character
        {"\xc3", 1},               // a sequence cut short
        {"\xe2\x82", 2},           // likewise, two bytes left
        {"\xc0\xaf", 2},           // overlong form of '/'
        {"\xed\xa0\x80", 3},       // a surrogate
    };
    for (const auto& c : cases) {
        HxString* s = make(c.text);
        EXPECT_EQ(services.stringLength(s), c.length) << c.text;
        services.stringRelease(&s);
    }
    EXPECT_EQ(services.stringLength(nullptr), 0);
}

TEST(Strings, InsertPlacesCharacterRanges)
{
    // A start of -1 means the beginning of the other text, and an end of -1 its end. Inserting
    // "abcd" into "ad" at 1 from 1 to -1 takes "bcd" and gives "abcdd"; from -1 to 2 it takes "ab"
    // and gives "aabd". Positions outside the target are clamped, so 99 in "ab" acts as 2. The
    // last row writes b as an escape because a hex escape swallows every hex digit after it.
    const struct {
        const char* into;
        int32_t position;
        const char* other;
        int32_t start, end;
        const char* expected;
    } cases[] = {
        {"/plugins", 8, "/res/preview.tif", -1, -1, "/plugins/res/preview.tif"}, // append at the length
        {"world", 0, "hello ", -1, -1, "hello world"},
        {"ac", 1, "b", -1, -1, "abc"},
        {"ac", 1, "xbyz", 1, 2, "abc"}, // [start, end)
        {"ad", 1, "abcd", 1, -1, "abcdd"},
        {"ad", 1, "abcd", -1, 2, "aabd"},
        {"ab", 99, "c", -1, -1, "abc"}, // past the end: appended
        {"bc", -5, "a", -1, -1, "abc"}, // negative: at the start
        {"ab", 1, "xyz", 2, 1, "ab"},   // empty range
        {"ab", 1, "xyz", 7, 9, "ab"},
        {"\xc3\xbc\xc3\xbc", 1, "-", -1, -1, "\xc3\xbc-\xc3\xbc"}, // positions in characters
        {"ab", 1, "\xe2\x82\xac\xc3\xbc", 1, 2, "a\xc3\xbc\x62"},  // \x62 is 'b'
    };
    for (const auto& c : cases) {
        HxString* s = make(c.into);
        HxString* other = make(c.other);
        services.stringInsert(s, c.position, other, c.start, c.end);
        EXPECT_EQ(s->text, c.expected) << c.into << " @" << c.position << " <- " << c.other;
        services.stringRelease(&s);
        services.stringRelease(&other);
    }
}

TEST(Strings, InsertOfItselfAndCopiesAreIndependent)
{
    HxString* s = make("ab");
    // Source and target are the same object, so the inserted part must be taken before the text
    // changes: "a" + "ab" + "b".
    services.stringInsert(s, 1, s, -1, -1);
    EXPECT_EQ(s->text, "aabb");
    HxString* copy = services.stringCopy(s);
    services.stringSetText(s, "changed", -1, 0);
    EXPECT_EQ(copy->text, "aabb");
    // A null on either side is ignored and leaves the other text as it was.
    services.stringInsert(s, 0, nullptr, -1, -1);
    services.stringInsert(nullptr, 0, s, -1, -1);
    EXPECT_EQ(s->text, "changed");
    EXPECT_EQ(services.stringCopy(nullptr), nullptr);
    services.stringRelease(&s);
    services.stringRelease(&copy);
}

TEST(Filenames, DirectoryIsTheFolderWithoutTrailingSeparator)
{
    // The last part and the whole run of separators before it are cut, so "a//b" gives "a" and a
    // trailing slash only loses itself. A root keeps its separator, since an empty result would no
    // longer name it. A bare name gives "." for the current folder, while an empty path stays
    // empty.
    const struct {
        const char* path;
        const char* folder;
    } cases[] = {
        {"/opt/halvix/plugins/halvix/libhalvix.so", "/opt/halvix/plugins/halvix"},
        {"plugins/halvix/libhalvix.so", "plugins/halvix"},
        {"a//b", "a"},
        {"a/b/", "a/b"},
        {"/libhalvix.so", "/"},
        {"/", "/"},
        {"//x", "/"},
        {"libhalvix.so", "."},
        {"", ""},
#if defined(_WIN32)
        {"C:\\halvix\\halvix.dll", "C:\\halvix"},
        {"C:\\halvix.dll", "C:\\"},
        {"C:/a\\b/halvix.dll", "C:/a\\b"},
#else
        {"dir\\name.so", "."}, // a backslash is part of a POSIX name
#endif
    };
    for (const auto& c : cases)
        EXPECT_EQ(host::directoryOf(c.path), c.folder) << c.path;
}

TEST(Filenames, ServicesRoundTripText)
{
    // Counts handles of every kind, as this test mixes strings and filenames.
    const int64_t before = host::liveHandles();
    HxString* text = make("/plugins/halvix/libhalvix.so");
    HxFilename* file = services.filenameFromText(text);
    HxFilename* copy = services.filenameCopy(file);
    // Derived from the copy, not from the first filename, so the copy is shown to be usable by
    // itself.
    HxFilename* folder = services.filenameDirectory(copy);
    HxString* back = services.filenameToText(folder);
    EXPECT_EQ(copy->path, "/plugins/halvix/libhalvix.so");
    EXPECT_EQ(back->text, "/plugins/halvix");
    EXPECT_EQ(services.filenameFromText(nullptr), nullptr);
    EXPECT_EQ(services.filenameToText(nullptr), nullptr);
    EXPECT_EQ(services.filenameDirectory(nullptr), nullptr);
    services.filenameRelease(&file);
    services.filenameRelease(&copy);
    services.filenameRelease(&folder);
    EXPECT_EQ(folder, nullptr);
    services.filenameRelease(nullptr);
    services.stringRelease(&text);
    services.stringRelease(&back);
    EXPECT_EQ(host::liveHandles(), before) << "every handle is counted until its release";
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(Values, ReadAsTheHostDoes)
{
    // Reals lose their fraction towards zero, so -2.9 reads as -2, and are clamped to the 32-bit
    // range, so 3e9 reads as 2147483647. The clamp has to come before the cast, because converting
    // an out-of-range double to an int is undefined in C++. The lowest int is written as a
    // subtraction because 2147483648 itself does not fit in an int.
    const struct {
        HxValue value;
        int32_t asInt;
        double asReal;
    } cases[] = {
        {HxValue{}, 0, 0.0},
        {HxValue::ofBool(true), 1, 1.0},
        {HxValue::ofBool(false), 0, 0.0},
        {HxValue::ofInt(-7), -7, -7.0},
        {HxValue::ofReal(2.9), 2, 2.9},
        {HxValue::ofReal(-2.9), -2, -2.9},
        {HxValue::ofReal(3e9), 2147483647, 3e9},
        {HxValue::ofReal(-3e9), -2147483647 - 1, -3e9},
        {HxValue::ofReal(2147483647.5), 2147483647, 2147483647.5},
        {HxValue::ofReal(inf), 2147483647, inf},
        {HxValue::ofReal(-inf), -2147483647 - 1, -inf},
    };
    for (const auto& c : cases) {
        HxValue* held = host::newValue(c.value);
        EXPECT_EQ(services.valueGetInt(held), c.asInt) << c.asReal;
        EXPECT_EQ(services.valueGetReal(held), c.asReal);
        services.valueRelease(&held);
        EXPECT_EQ(held, nullptr);
    }
    // NaN is kept out of the table because it never equals itself, and the table's check of the
    // real would fail.
    HxValue* held = host::newValue(HxValue::ofReal(nan));
    EXPECT_EQ(services.valueGetInt(held), 0);
    EXPECT_TRUE(std::isnan(services.valueGetReal(held)));
    services.valueRelease(&held);

    HxValue* empty = services.valueMake();
    EXPECT_EQ(empty->kind, HxValue::Kind::empty);
    EXPECT_EQ(services.valueGetInt(nullptr), 0);
    EXPECT_EQ(services.valueGetReal(nullptr), 0.0);
    services.valueRelease(&empty);
    services.valueRelease(nullptr);
}

TEST(Containers, GetConvertsOrFallsBack)
{
    HxContainer c;
    // Any nonzero number is stored as true, so the 5 reads back as 1.
    services.containerSetBool(&c, 1, 5);
    services.containerSetInt(&c, 2, -3);
    services.containerSetReal(&c, 3, 7.75);
    // Written straight into the map, as the three setters used here give an entry a kind of its
    // own.
    c.entries[4] = HxValue{};
    EXPECT_EQ(c.entries[1].kind, HxValue::Kind::boolean);
    EXPECT_EQ(services.containerGetInt(&c, 1, 9), 1);
    EXPECT_EQ(services.containerGetInt(&c, 2, 9), -3);
    // A real read as an int is cut as for single values, 7.75 to 7; the fallback is not used just
    // because the kinds differ.
    EXPECT_EQ(services.containerGetInt(&c, 3, 9), 7);
    EXPECT_EQ(services.containerGetReal(&c, 1, 9.5), 1.0);
    EXPECT_EQ(services.containerGetReal(&c, 2, 9.5), -3.0);
    EXPECT_EQ(services.containerGetReal(&c, 3, 9.5), 7.75);
    EXPECT_EQ(services.containerGetInt(&c, 4, 9), 9) << "an empty entry reads as absent";
    EXPECT_EQ(services.containerGetInt(&c, 99, 9), 9);
    EXPECT_EQ(services.containerGetReal(&c, 99, 9.5), 9.5);
    // A null container behaves like an empty one and gives the fallback.
    EXPECT_EQ(services.containerGetInt(nullptr, 1, 9), 9);
    EXPECT_EQ(services.containerGetReal(nullptr, 1, 9.5), 9.5);

    // Setting again replaces the value and its kind.
    services.containerSetReal(&c, 2, 0.5);
    // The 0 comes from the stored 0.5. Had the entry been taken for absent, the result would be 9,
    // and the same goes for the stored false below.
    EXPECT_EQ(services.containerGetInt(&c, 2, 9), 0);
    services.containerSetBool(&c, 2, 0);
    EXPECT_EQ(services.containerGetReal(&c, 2, 9.5), 0.0);
    services.containerSetInt(nullptr, 1, 1);
}

TEST(Containers, OnlyHandedOutCopiesAreReleased)
{
    const int64_t before = host::liveHandles(host::HandleKind::container);
    // A plain local object, not handed out by the host, so it adds nothing to the handle count.
    HxContainer own;
    services.containerSetReal(&own, 5008, 640.0);
    HxContainer* copy = host::copyContainer(own);
    EXPECT_EQ(host::liveHandles(host::HandleKind::container), before + 1);
    services.containerSetReal(copy, 5008, 1.0);
    EXPECT_EQ(services.containerGetReal(&own, 5008, 0.0), 640.0) << "the copy is independent";

    services.containerRelease(&copy);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(host::liveHandles(host::HandleKind::container), before);

    HxContainer* mine = &own;
    // The release must recognise that this container was never handed out. Deleting it would free
    // an object on the stack.
    services.containerRelease(&mine);
    EXPECT_EQ(services.containerGetReal(&own, 5008, 0.0), 640.0) << "a container the host owns survives";
    services.containerRelease(nullptr);
}

} // namespace
