// The local atom table and the old free-space question.
#include <gtest/gtest.h>

#include <string>

#include "machine_fixture.h"
#include "windows.h"

namespace {

// `size` is what the API is told, not the size of the buffer, so it must not exceed 256. The
// string is built from the returned count.
std::u16string NameOf(ATOM atom, int size = 256) {
    WCHAR buffer[256] = {};
    const UINT n = GetAtomNameW(atom, buffer, size);
    return std::u16string(buffer, n);
}

TEST(Atoms, StringsAreCountedAndIntegerAtomsAreThemselves) {
    const ATOM path = AddAtomW(u"C:\\SOUNDS\\jam.wav");
    ASSERT_GE(path, 0xC000);
    EXPECT_EQ(AddAtomW(u"c:\\sounds\\JAM.WAV"), path);  // the same, without case
    // A find takes no reference: after two adds, two deletes are enough to remove the atom.
    EXPECT_EQ(FindAtomW(u"C:\\SOUNDS\\jam.wav"), path);
    EXPECT_EQ(NameOf(path), u"C:\\SOUNDS\\jam.wav");
    // The size of 4 includes the terminator, which leaves three characters.
    EXPECT_EQ(NameOf(path, 4), u"C:\\");  // cut to fit
    EXPECT_EQ(DeleteAtom(path), 0);
    EXPECT_EQ(NameOf(path), u"C:\\SOUNDS\\jam.wav");  // one add still holds it
    EXPECT_EQ(DeleteAtom(path), 0);
    EXPECT_EQ(FindAtomW(u"C:\\SOUNDS\\jam.wav"), 0);
    EXPECT_EQ(GetAtomNameW(path, nullptr, 0), 0u);
    EXPECT_EQ(DeleteAtom(path), path);  // gone: given back

    EXPECT_EQ(AddAtomW(u"#123"), 123);
    EXPECT_EQ(NameOf(123), u"#123");
    EXPECT_EQ(AddAtomW(MAKEINTATOM(77)), 77);
    EXPECT_EQ(AddAtomW(u""), 0);
    // String atoms start at 0xC000; values below that are integer atoms.
    EXPECT_GE(AddAtomW(u"#x1"), 0xC000);  // not a number: a string
}

class FreeSpace : public korv_machine_test::MachineTest {};

TEST_F(FreeSpace, TheOldFormAgreesWithTheNewOne) {
    ULARGE_INTEGER caller{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\WINDOWS", &caller, &total, &free));
    DWORD sectors = 0, bytes = 0, freeClusters = 0, clusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceW(u"C:\\", &sectors, &bytes, &freeClusters, &clusters));
    EXPECT_EQ(sectors * bytes, 4096u);
    // The old call counts clusters in 32 bits, so with 4096-byte clusters the number stops growing
    // at 16 TiB.
    EXPECT_EQ(uint64_t(clusters), std::min<uint64_t>(total.QuadPart / 4096, 0xFFFFFFFFu));
    EXPECT_FALSE(GetDiskFreeSpaceExA("C:\\Missing", &caller, &total, &free));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

}  // namespace
