// The reader's portable half on fixture archives built here: what it reads, what it
// refuses, and that content comes out exact or not at all.
#include "updater/core/zip/zip_archive.h"
#include "updater/core/zip/zip_inflate.h"
#include "updater/tests/core/zip/zip_writer.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using ziptest::FixtureEntry;
using ziptest::ZipWriter;

// The result borrows the string's bytes and owns nothing, so the string has to outlive it. A
// temporary passed straight in lasts only until the end of the full expression, which is enough
// when the entries are read within that same statement.
zip::Bytes View(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Takes the list by value so that each entry, with content of up to a megabyte, can be moved into
// the writer. Entries are added in list order, which the tests on directory order and header
// offsets depend on.
std::string Archive(std::vector<FixtureEntry> entries) {
    ZipWriter w;
    for (auto& e : entries) w.Add(std::move(e));
    return w.Build();
}

// Reads every entry back as the extractor would; chunks are recorded. The extractor
// finds each entry's data by its recorded offset alone, so that offset must be where the
// checked local header puts the data.
std::vector<std::string> ReadAll(const std::string& archive, std::size_t bufferSize = 4096, std::vector<std::size_t>* chunks = nullptr) {
    // One buffer serves all entries, so its size bounds memory and chunk size but not entry size.
    // A zip::Error from the directory or from an entry's content passes through to the caller,
    // which is how the damage tests see it.
    std::vector<std::uint8_t> buffer(bufferSize);
    std::vector<std::string> contents;
    for (const zip::Entry& e : zip::ReadCentralDirectory(View(archive))) {
        // Compares addresses, not bytes: two entries with equal content, such as "a" and "b"
        // holding "same", would pass a comparison of content even if one offset led to the other's
        // data.
        EXPECT_EQ(zip::EntryData(View(archive), e).data, View(archive).data + e.dataOffset) << e.name;
        std::string content;
        zip::ReadEntry(zip::EntryData(View(archive), e), e, buffer, [&](const std::uint8_t* d, std::size_t n) {
            content.append(reinterpret_cast<const char*>(d), n);
            if (chunks) chunks->push_back(n);
        });
        contents.push_back(content);
    }
    return contents;
}

// A linear congruential generator with a fixed seed: the unsigned arithmetic wraps modulo 2^32 and
// the top byte of each state is taken. The same n gives the same bytes in every run, and a failure
// can be repeated. Content that barely shrinks also keeps the Deflate stream long, so a test can
// damage a byte well inside it.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    std::uint32_t x = 12345;
    for (char& c : s) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);  // barely compressible
    return s;
}

TEST(ZipDirectory, EntriesComeInCentralDirectoryOrderWithTheirFields) {
    // The names are deliberately out of alphabetical order, so a reader that sorted them would
    // fail. The last entry's attributes have the top bit set, which shows a field read as signed
    // or cut to 16 bits.
    const std::string a = Archive({{.name = "z.txt", .content = "zz", .deflate = false},
                                   {.name = "locales/", .content = "", .deflate = false, .externalAttributes = 0x10},
                                   {.name = "a.bin", .content = Pattern(5000), .madeBy = 3, .externalAttributes = 0x81A40000}});
    const auto entries = zip::ReadCentralDirectory(View(a));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "z.txt");
    EXPECT_EQ(entries[0].method, zip::Method::Stored);
    EXPECT_TRUE(entries[1].IsFolder());
    EXPECT_EQ(entries[2].method, zip::Method::Deflate);
    EXPECT_EQ(entries[2].size, 5000u);
    EXPECT_EQ(entries[2].madeBy, 3);
    EXPECT_EQ(entries[2].externalAttributes, 0x81A40000u);
    // The entry sets no date, so this is the writer's default: years since 1980 from bit 9, month
    // from bit 5, day below. 42, 11 and 17 make 21873, which is 2022-11-17.
    EXPECT_EQ(entries[0].dosDate, (42 << 9) | (11 << 5) | 17);
}

// Order of preference for a name: a Unicode path field that belongs to the header's name, then the
// header's bytes as UTF-8 when flag 0x0800 is set, then the same bytes as code page 437. In the
// last case 0x81 becomes U+00FC and 0x9B becomes U+00A2, so two bytes come out as four in UTF-8.
TEST(ZipDirectory, NamesComeFromTheUnicodePathFieldWhenItMatches) {
    struct Case {
        const char* what;
        FixtureEntry entry;
        std::string expected;
    } cases[] = {
        {"unicode field wins", {.name = "caf?.txt", .unicodePath = "caf\xC3\xA9.txt"}, "caf\xC3\xA9.txt"},
        {"stale field ignored", {.name = "old.txt", .unicodePath = "new.txt", .staleUnicodePath = true}, "old.txt"},
        {"UTF-8 flag", {.name = "\xC3\xBC.txt", .flags = 0x0800}, "\xC3\xBC.txt"},
        {"code page 437 otherwise", {.name = "\x81\x9B.txt"}, "\xC3\xBC\xC2\xA2.txt"},
    };
    for (auto& c : cases) {
        const std::string a = Archive({c.entry});
        EXPECT_EQ(zip::ReadCentralDirectory(View(a)).at(0).name, c.expected) << c.what;
    }
}

TEST(ZipContent, StoredDeflateAndEmptyEntriesComeOutExactInBoundedChunks) {
    // 70000 bytes exceed both the 4096-byte buffer and Deflate's 32 KiB window, so the content has
    // to come out over many calls, with back references still resolved once the window has
    // wrapped.
    const std::string big = Pattern(70000);
    const std::string a = Archive({{.name = "d", .content = big},
                                   {.name = "s", .content = big, .deflate = false},
                                   {.name = "e", .content = ""},
                                   {.name = "e0", .content = "", .deflate = false}});
    std::vector<std::size_t> chunks;
    const auto contents = ReadAll(a, 4096, &chunks);
    EXPECT_EQ(contents, (std::vector<std::string>{big, big, "", ""}));
    for (std::size_t n : chunks) EXPECT_LE(n, 4096u);
    // The integer division gives 34. With chunks of at most 4096 bytes each large entry needs at
    // least 18, so a correct run clears this, while handing over a whole entry in one piece does
    // not.
    EXPECT_GE(chunks.size(), 2 * 70000 / 4096u);
}

TEST(ZipDosTime, OnlyValidStampsDecode) {
    // Packs the two 16-bit DOS fields without checking ranges, so that invalid dates can be built.
    // The wrong values used below still fit their bit fields (month 13 in four bits, hour 24 in
    // five, minute 60 in six) and do not spill into a neighbour. s2 counts two-second units.
    auto stamp = [](int y, int mo, int d, int h, int mi, int s2) {
        return std::pair<std::uint16_t, std::uint16_t>((y - 1980) << 9 | mo << 5 | d, h << 11 | mi << 5 | s2);
    };
    // The cases sit on both sides of each limit: 2024 is a leap year, 2023 and 2100 are not, 2107
    // is the last year seven bits can hold, and unit 29 is second 58 while 30 would be second 60.
    // The stamp {0, 0} has month 0 and day 0, hence no date.
    struct Case {
        std::pair<std::uint16_t, std::uint16_t> stamp;
        bool valid;
    } cases[] = {
        {stamp(2022, 11, 17, 10, 20, 15), true}, {stamp(2024, 2, 29, 0, 0, 0), true},
        {stamp(2107, 12, 31, 23, 59, 29), true}, {stamp(1980, 1, 1, 0, 0, 0), true},
        {stamp(2023, 2, 29, 0, 0, 0), false},    {stamp(2100, 2, 29, 0, 0, 0), false},
        {stamp(2022, 0, 1, 0, 0, 0), false},     {stamp(2022, 13, 1, 0, 0, 0), false},
        {stamp(2022, 4, 31, 0, 0, 0), false},    {stamp(2022, 1, 0, 0, 0, 0), false},
        {stamp(2022, 1, 1, 24, 0, 0), false},    {stamp(2022, 1, 1, 0, 60, 0), false},
        {stamp(2022, 1, 1, 0, 0, 30), false},    {{0, 0}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zip::DecodeDosDateTime(c.stamp.first, c.stamp.second).has_value(), c.valid) << c.stamp.first << " " << c.stamp.second;
    // The seconds double on the way back: 15 units decode to second 30.
    const auto t = zip::DecodeDosDateTime(stamp(2022, 11, 17, 10, 20, 15).first, stamp(2022, 11, 17, 10, 20, 15).second);
    ASSERT_TRUE(t);
    EXPECT_EQ((std::vector<int>{t->year, t->month, t->day, t->hour, t->minute, t->second}), (std::vector<int>{2022, 11, 17, 10, 20, 30}));
}

// Refusal is judged per path component, after splitting at either kind of slash. Dots inside a
// name are fine, but a component of dots alone, or one ending in a dot or space, is not. A device
// name counts with any extension and in any case, and COM followed by superscript one (U+00B9)
// counts as COM1, whereas "com10" and "console" are ordinary names. Accepted names come back with
// backslashes, and a folder keeps its trailing one.
TEST(ZipNames, NamesThatCouldLeaveTheFolderAreRefused) {
    struct Case {
        const char* name;
        const char* expected;  // nullptr: refused
    } cases[] = {
        {"libcef.dll", "libcef.dll"},
        {"locales/en-US.pak", "locales\\en-US.pak"},
        {"locales/", "locales\\"},
        {"a.b/c..d/e...txt", "a.b\\c..d\\e...txt"},
        {"../evil.dll", nullptr},
        {"locales/../../evil.dll", nullptr},
        {"..\\evil.dll", nullptr},
        {"/etc/evil", nullptr},
        {"\\Windows\\evil.dll", nullptr},
        {"C:/evil.dll", nullptr},
        {"C:evil.dll", nullptr},
        {"file.txt:stream", nullptr},
        {"a//b", nullptr},
        {"./a", nullptr},
        {"...", nullptr},
        {".. /x", nullptr},
        {"", nullptr},
        {"a\x01z", nullptr},
        {"\\\\server\\share\\x", nullptr},
        // Windows would trim, alias or open a device instead of the named file.
        {"a\x7Fz", nullptr},
        {"b.", nullptr},
        {"b ", nullptr},
        {"a./b", nullptr},
        {"a /b", nullptr},
        {"CON", nullptr},
        {"con.txt", nullptr},
        {"locales/NUL.pak", nullptr},
        {"x/com1/y", nullptr},
        {"LPT9.dat", nullptr},
        {"aux .txt", nullptr},
        {"CONOUT$", nullptr},
        {"COM\xC2\xB9.pak", nullptr},
        {"console.txt", "console.txt"},
        {"com10", "com10"},
        {"lpt", "lpt"},
        {"nul_x/conx.txt", "nul_x\\conx.txt"},
        {" lead", " lead"},
    };
    for (const auto& c : cases) {
        const auto got = zip::SafeRelativePath(c.name);
        // value_or keeps a wrongly refused name from dereferencing an empty optional; the failure
        // then shows "<refused>" next to the expected path.
        if (c.expected) EXPECT_EQ(got.value_or("<refused>"), c.expected) << c.name;
        else EXPECT_FALSE(got) << c.name;
    }
}

// Only the shape is judged, without asking a volume: a tilde, at most eight characters before a
// single full stop and at most three after it. One such component anywhere in the path is enough.
// No digit is needed after the tilde, since "USERC~KZ.JSO" has to be found too, so a few harmless
// names such as "A~B" also count.
TEST(ZipNames, NamesShapedLikeShortNamesAreFound) {
    struct Case {
        const char* name;
        bool shortShape;
    } cases[] = {
        {"LIBCEF~1.DLL", true},
        {"libcef~1.dll", true},
        {"USERCO~1.JSO", true},
        {"locales/EN-US~1.PAK", true},
        {"LOCALE~1/en-US.pak", true},
        {"LOCALE~1\\en-US.pak", true},
        {"LOCALE~1/", true},
        {"ABCDEF~1", true},
        {"A~B", true},
        {"~1", true},
        {"USERC~KZ.JSO", true},
        {"\xC3\xA9\xC3\xA9\xC3\xA9~1.txt", true},  // eight characters, more bytes
        {"libcef.dll", false},
        {"locales/en-US.pak", false},
        {"LIBCEFXY~1.DLL", false},  // nine before the full stop
        {"LIBCEF~1.DLLX", false},   // four after it
        {"A~1.B.C", false},         // two full stops
        {"backup~.json.old", false},
        {"~", true},
        {".~", false},
        {"vk_swiftshader_icd.json", false},
    };
    for (const auto& c : cases) EXPECT_EQ(zip::HasShortNameShape(c.name), c.shortShape) << c.name;
}

TEST(ZipDamage, DamagedArchivesAreRefusedNeverReadAsGood) {
    const std::string content = Pattern(3000);
    // The one-letter names fix the layout that the offsets below count on: a local header is 30
    // bytes, its name 1, then the data. With no comment, the end record is exactly the last 22
    // bytes.
    const std::string good = Archive({{.name = "a", .content = content}, {.name = "b", .content = "bbb", .deflate = false}});
    // Starts from a sound entry and lets the case override one field. The content stays 3000
    // bytes, so a declared size of 3001 or 2999 disagrees with it by a single byte.
    auto withEntry = [&](std::function<void(FixtureEntry&)> damage) {
        FixtureEntry e{.name = "a", .content = content};
        damage(e);
        return Archive({e});
    };
    // XOR with a nonzero value changes the byte whatever it was. Offset 30 + 1 + 100 = 131 lies
    // inside the compressed data of "a"; the end less 22, two 46-byte headers and two one-letter
    // names is the first byte of the central directory.
    auto flipped = [&](std::size_t at) {
        std::string a = good;
        a[at] = static_cast<char>(a[at] ^ 0x55);
        return a;
    };
    struct Case {
        const char* what;
        std::string archive;
    } cases[] = {
        {"empty file", ""},
        {"no end record", good.substr(0, good.size() - 22)},
        {"cut in the middle", good.substr(0, good.size() / 2)},
        {"cut before the end record's last byte", good.substr(0, good.size() - 1)},
        {"damaged compressed byte", flipped(30 + 1 + 100)},
        {"CRC differs", withEntry([](FixtureEntry& e) { e.crc = 1234; })},
        {"declared size larger", withEntry([&](FixtureEntry& e) { e.size = 3001; })},
        {"declared size smaller", withEntry([&](FixtureEntry& e) { e.size = 2999; })},
        {"compressed size too small", withEntry([&](FixtureEntry& e) { e.compressedSize = 10; })},
        {"compressed size past the end", withEntry([&](FixtureEntry& e) { e.compressedSize = 1u << 30; })},
        {"stored sizes differ", Archive({{.name = "s", .content = "abc", .deflate = false, .compressedSize = 2}})},
        {"unsupported method", withEntry([](FixtureEntry& e) { e.method = 14; })},
        {"encrypted", withEntry([](FixtureEntry& e) { e.flags = 1; })},
        {"ZIP64 size marker", withEntry([](FixtureEntry& e) { e.size = 0xFFFFFFFF; })},
        {"local header signature", flipped(0)},
        {"central directory signature", flipped(good.size() - 22 - 2 * 46 - 2)},
    };
    // Reads the content too, not just the directory: a wrong CRC or a damaged Deflate stream shows
    // only when the data is unpacked.
    for (const auto& c : cases) EXPECT_THROW(ReadAll(c.archive), zip::Error) << c.what;
    // The undamaged archive still reads, so the refusals above come from the damage and not from
    // the fixture.
    EXPECT_EQ(ReadAll(good), (std::vector<std::string>{content, "bbb"}));
}

// Field patches on a built archive, for damage the writer cannot express.
void Patch16(std::string& a, std::size_t at, std::uint16_t v) {
    // Low byte first, as ZIP stores its numbers. The index is not checked: both bytes must already
    // lie within the string.
    a[at] = static_cast<char>(v & 0xFF);
    a[at + 1] = static_cast<char>(v >> 8);
}
void Patch32(std::string& a, std::size_t at, std::uint32_t v) {
    // The low half goes first, so 0x00010002 is written as 02 00 01 00.
    Patch16(a, at, static_cast<std::uint16_t>(v & 0xFFFF));
    Patch16(a, at + 2, static_cast<std::uint16_t>(v >> 16));
}
std::uint32_t Read32(const std::string& a, std::size_t at) {
    std::uint32_t v = 0;
    // Goes from the highest byte down. The cast matters where char is signed: a byte of 0x80 or
    // more would otherwise be sign-extended and overwrite the upper bits.
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(a[at + i]);
    return v;
}
// Where the central header of entry `index` starts (the writer adds no extra or comment
// unless asked, so each is 46 bytes plus its name).
std::size_t CentralHeaderAt(const std::string& a, std::size_t index) {
    // The directory's offset is at byte 16 of the end record, found by counting 22 back from the
    // end. This holds only for an archive without a comment, so call it before one is appended.
    std::size_t at = Read32(a, a.size() - 22 + 16);
    // The name length is the 16-bit field at byte 28 of each header. With one-letter names, entry
    // 2 starts 2 * 47 = 94 bytes after the directory does. Nothing checks `index` against the
    // number of entries.
    for (std::size_t i = 0; i < index; ++i) at += 46 + (static_cast<std::uint8_t>(a[at + 28]) | static_cast<std::uint8_t>(a[at + 29]) << 8);
    return at;
}

TEST(ZipDamage, DirectoriesThatSayOneThingAndHoldAnotherAreRefused) {
    const std::string three = Archive({{.name = "a", .content = "same"}, {.name = "b", .content = "same"}, {.name = "c", .content = "cc"}});
    // Bytes 8 and 10 of the end record hold the number of entries on this disk and in all. The
    // headers themselves stay as built, so only the counts are wrong.
    auto counts = [&](std::uint16_t here, std::uint16_t all) {
        std::string a = three;
        Patch16(a, a.size() - 22 + 8, here);
        Patch16(a, a.size() - 22 + 10, all);
        return a;
    };
    // Byte 42 of a central header holds the offset of the entry's local header. Pointing "b" at
    // offset 0 makes it share the header of "a", which must be reported as an overlap although the
    // names differ as well.
    auto localOffset = [&](std::size_t index, std::uint32_t offset) {
        std::string a = three;
        Patch32(a, CentralHeaderAt(a, index) + 42, offset);
        return a;
    };
    // "a" stored holding a whole second entry's local header and data, and "b" pointing
    // into it: every field agrees, only the bytes are shared.
    const std::string inner = Archive({{.name = "b", .content = "inner", .deflate = false}});
    std::string nested = Archive(
        {{.name = "a", .content = inner.substr(0, 30 + 1 + 5), .deflate = false}, {.name = "b", .content = "inner", .deflate = false}});
    // Offset 31 is the first data byte of "a", after its 30-byte header and one-letter name. The
    // 36 bytes there are a complete entry "b", so neither its signature, name nor content gives
    // the sharing away.
    Patch32(nested, CentralHeaderAt(nested, 1) + 42, 30 + 1);
    std::vector<FixtureEntry> many;
    // The 16-bit count of 65538 entries wraps to 2, so this archive must fail with the same
    // message as the one patched to claim 2 entries. The names are the numbers, hence all
    // distinct.
    for (int i = 0; i < 65536 + 2; ++i) many.push_back({.name = std::to_string(i), .content = "", .deflate = false});
    struct Case {
        const char* what;
        std::string archive;
        const char* message;
    } cases[] = {
        {"fewer entries counted than held", counts(2, 2), "more than the 2 entries"},
        {"more than 65,535 entries, count wrapped", Archive(many), "more than the 2 entries"},
        {"more entries counted than held", counts(4, 4), "damaged central directory"},
        {"the two counts differ", counts(2, 3), "counts 2 entries on this disk but 3 in all"},
        {"two entries share one local header", localOffset(1, 0), "overlap"},
        {"an entry's header inside another's data", nested, "overlap"},
        {"an entry inside the central directory", localOffset(2, static_cast<std::uint32_t>(CentralHeaderAt(three, 0))), "local header"},
    };
    // Checks the message as well as the throw, because an archive refused for some other reason
    // would leave the intended check untested.
    for (const auto& c : cases) {
        try {
            (void)zip::ReadCentralDirectory(View(c.archive));
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const zip::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
    EXPECT_EQ(ReadAll(three), (std::vector<std::string>{"same", "same", "cc"}));
    // A count of 65535 (0xFFFF) is the marker that sends a reader to the ZIP64 records, so 65534
    // is the most a plain end record can state.
    EXPECT_EQ(zip::ReadCentralDirectory(View(Archive(std::vector<FixtureEntry>(many.begin(), many.begin() + 65534)))).size(), 65534u)
        << "the largest count below the ZIP64 escape";
}

// `outer` with `inner` as its end record's comment, inner's offsets moved to where it then
// lies, so that the comment is a whole archive of its own.
std::string WithArchiveInComment(std::string outer, const std::string& inner) {
    std::string moved = inner;
    // The comment begins right after the outer end record, so each offset within the inner archive
    // grows by the whole outer length.
    const auto shift = static_cast<std::uint32_t>(outer.size());
    const std::size_t end = moved.size() - 22;
    const std::size_t count = static_cast<std::uint8_t>(moved[end + 10]) | static_cast<std::uint8_t>(moved[end + 11]) << 8;
    // This loop has to run before the directory offset is patched below: CentralHeaderAt starts
    // from that offset, and once shifted it would point past the end of `moved`, which does not
    // yet have the outer archive in front.
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = CentralHeaderAt(moved, i) + 42;
        Patch32(moved, at, Read32(moved, at) + shift);
    }
    Patch32(moved, end + 16, Read32(moved, end + 16) + shift);
    // Byte 20 of the end record is the comment's length, 16 bits wide, so the inner archive must
    // stay below 65536 bytes. The outer archive must have no comment yet, or the last 22 bytes
    // would not be its end record.
    Patch16(outer, outer.size() - 22 + 20, static_cast<std::uint16_t>(moved.size()));
    return outer + moved;
}

std::string WithComment(std::string archive, const std::string& comment) {
    // Has the same limits as above: no earlier comment, and at most 65535 bytes of new one.
    Patch16(archive, archive.size() - 22 + 20, static_cast<std::uint16_t>(comment.size()));
    return archive + comment;
}

// Archives that other readers would read as holding other files than this one does, or
// whose names cannot be shown: refused, with the entry named.
TEST(ZipAmbiguity, ArchivesOtherReadersWouldReadOtherwiseAreRefused) {
    // Both archives hold the same name with different content, so a reader that picks the other
    // end record would deliver another file without any sign of it.
    const std::string inner = Archive({{.name = "libcef.dll", .content = "planted"}});
    const std::string outer = Archive({{.name = "libcef.dll", .content = "real"}});
    std::string brokenInner = inner;
    // Without this signature the comment holds no second end record, so the archive has one
    // reading again and must be accepted, even though the inner headers are still there.
    brokenInner[brokenInner.size() - 22] = 'X';  // its end record's signature
    // The invalid UTF-8 cases each break one rule: C0 AF is a two-byte form of "/", ED A0 80
    // encodes the surrogate U+D800, F4 90 80 80 is U+110000, and E2 82 lacks its third byte. For
    // folders, a declared size of 0 does not excuse hidden data, while a Deflate stream that
    // unpacks to nothing is allowed.
    struct Case {
        const char* what;
        std::string archive;
        const char* message;  // nullptr: read as it is
    } cases[] = {
        {"local header names another file", Archive({{.name = "a.txt", .content = "x", .localName = "b.txt"}}),
         "the local header of \"a.txt\" names another file: \"b.txt\""},
        {"local name differs in case", Archive({{.name = "a.txt", .content = "x", .localName = "A.txt"}}), "names another file"},
        {"local name longer", Archive({{.name = "a.txt", .content = "x", .localName = "a.txt.exe"}}), "names another file"},
        {"local header decodes the name otherwise", Archive({{.name = "\xC3\xBC.txt", .content = "x", .flags = 0x0800, .localFlags = 0}}),
         "names another file"},
        {"encrypted in the local header only", Archive({{.name = "a", .content = "x", .localFlags = 0x0001}}), "\"a\" is encrypted"},
        {"strong encryption in the local header only", Archive({{.name = "a", .content = "x", .localFlags = 0x0041}}), "encrypted"},
        {"central directory encryption in the local header only", Archive({{.name = "a", .content = "x", .localFlags = 0x2000}}),
         "encrypted"},
        {"central directory encryption in both headers", Archive({{.name = "a", .content = "x", .flags = 0x2000}}), "encrypted"},
        {"folder entry with stored data", Archive({{.name = "locales/", .content = "hidden", .deflate = false}}),
         "the folder entry \"locales/\" carries data"},
        {"folder entry with deflated data", Archive({{.name = "locales/", .content = "hidden"}}), "carries data"},
        {"folder entry hiding data behind size 0", Archive({{.name = "locales/", .content = "hidden", .size = 0}}), "carries data"},
        {"folder entry with an empty Deflate stream", Archive({{.name = "locales/", .content = ""}}), nullptr},
        {"archive in the end record's comment", WithArchiveInComment(outer, inner), "ambiguous"},
        {"a comment of text", WithComment(outer, "built 2022-11-22 PK"), nullptr},
        {"a comment holding a damaged archive", WithArchiveInComment(outer, brokenInner), nullptr},
        {"UTF-8 flag over other bytes", Archive({{.name = "caf\xE9.txt", .content = "x", .flags = 0x0800}}),
         "the entry name \"caf\\xE9.txt\" is not valid UTF-8"},
        {"overlong UTF-8", Archive({{.name = "\xC0\xAF.txt", .content = "x", .flags = 0x0800}}), "\"\\xC0\\xAF.txt\" is not valid UTF-8"},
        {"UTF-8 surrogate", Archive({{.name = "\xED\xA0\x80", .content = "x", .flags = 0x0800}}), "not valid UTF-8"},
        {"UTF-8 past U+10FFFF", Archive({{.name = "\xF4\x90\x80\x80", .content = "x", .flags = 0x0800}}), "not valid UTF-8"},
        {"UTF-8 cut short", Archive({{.name = "a\xE2\x82", .content = "x", .flags = 0x0800}}), "\"a\\xE2\\x82\" is not valid UTF-8"},
        {"Unicode path field not UTF-8", Archive({{.name = "a.txt", .content = "x", .unicodePath = "\xFF.txt"}}), "not valid UTF-8"},
        {"UTF-8 of four bytes", Archive({{.name = "\xF0\x9F\x98\x80.txt", .content = "x", .flags = 0x0800}}), nullptr},
    };
    for (const auto& c : cases) {
        try {
            const auto entries = zip::ReadCentralDirectory(View(c.archive));
            // Reached only when the archive was read, which is right just for the cases without a
            // message; those must also yield exactly one entry, not the inner archive's in
            // addition.
            EXPECT_EQ(c.message, nullptr) << c.what << ": accepted";
            EXPECT_EQ(entries.size(), 1u) << c.what;
        } catch (const zip::Error& e) {
            if (!c.message) ADD_FAILURE() << c.what << ": " << e.what();
            else EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
    EXPECT_EQ(ReadAll(WithComment(outer, "built 2022-11-22 PK")), std::vector<std::string>{"real"});
}

TEST(ZipDamage, OutputBeyondTheDeclaredSizeStopsAtOnce) {
    // A small declared size over a large stream: no more than the declared bytes are handed out.
    const std::string a = Archive({{.name = "bomb", .content = std::string(1 << 20, 'x'), .size = 100}});
    std::size_t handed = 0;
    // Smaller than the declared 100 bytes, so the limit has to hold across calls and not merely
    // within the first buffer.
    std::vector<std::uint8_t> buffer(64);
    const auto e = zip::ReadCentralDirectory(View(a)).at(0);
    EXPECT_THROW(zip::ReadEntry(zip::EntryData(View(a), e), e, buffer, [&](const std::uint8_t*, std::size_t n) { handed += n; }),
                 zip::Error);
    // Allows one buffer beyond the declared size, 164 bytes in all, far below the 1048576 that the
    // stream would give.
    EXPECT_LE(handed, 100u + 64u);
}

}  // namespace
