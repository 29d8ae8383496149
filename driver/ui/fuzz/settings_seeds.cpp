// Seeds: the driver's default record, a 3.51 record, a public part alone,
// and records whose size fields lie (a public part of 76 and of 300 bytes,
// a private part claimed at 4220 bytes, a private part of 8 bytes), a
// foreign private part and one with every index out of range; each behind
// a control byte that sends it down a different road.
#include <cstring>

#include "korv/driver_devmode.h"
#include "korv/fuzz_seeds.h"
#include "korv/settings.h"

namespace korv::fuzz {

namespace {

Bytes Record(const DRIVER_DEVMODE& dm, size_t bytes) {
    Bytes b(sizeof dm);
    std::memcpy(b.data(), &dm, sizeof dm);
    b.resize(bytes, 0);
    return b;
}

Bytes WithControl(uint8_t control, const Bytes& record) {
    Bytes b{control};
    Append(b, record);
    return b;
}

}  // namespace

std::vector<Seed> Seeds() {
    DRIVER_DEVMODE dm;
    FillDefaultDevmode(nullptr, &dm, u"Velto QMT-A10", FALSE);
    const Bytes whole = Record(dm, DRIVER_DEVMODE_SIZE);

    DRIVER_DEVMODE old = dm;
    old.dmPublic.dmSize = DEVMODE_351_PUBLIC_SIZE;
    old.dmPublic.dmSpecVersion = DEVMODE_351_SPEC_VERSION;
    old.dmPublic.dmDriverExtra = DEVMODE_351_PRIVATE_SIZE;
    DRIVER_DEVMODE bare = dm;
    bare.dmPublic.dmDriverExtra = 0;
    DRIVER_DEVMODE shortPublic = dm;
    shortPublic.dmPublic.dmSize = DEVMODE_MIN_PUBLIC_SIZE;
    DRIVER_DEVMODE longPublic = dm;
    longPublic.dmPublic.dmSize = 300;
    DRIVER_DEVMODE claims = dm;
    claims.dmPublic.dmDriverExtra = 4220;
    DRIVER_DEVMODE tinyPrivate = dm;
    tinyPrivate.dmPublic.dmDriverExtra = 8;
    DRIVER_DEVMODE foreign = dm;
    foreign.dmPrivate.dwSignature = 0x12345678;
    DRIVER_DEVMODE wild = dm;
    std::memset(&wild.dmPrivate, 0xFF, sizeof wild.dmPrivate);
    wild.dmPrivate.dwSignature = DEVMODE_PRIVATE_SIGNATURE;
    wild.dmPublic.dmPaperSize = 999;
    wild.dmPublic.dmCopies = -5;
    wild.dmPublic.dmFields = 0xFFFFFFFF;

    return {
        {"default", WithControl(0x00, whole)},
        {"default-convert", WithControl(0x12, whole)},
        {"default-stored", WithControl(0x20, whole)},
        {"351-convert", WithControl(0x0C, Record(old, DEVMODE_351_PUBLIC_SIZE + DEVMODE_351_PRIVATE_SIZE))},
        {"public-only", WithControl(0x26, Record(bare, DRIVER_DEVMODE_PUBLIC_SIZE))},
        {"public-76", WithControl(0x02, Record(shortPublic, DEVMODE_MIN_PUBLIC_SIZE + DRIVER_DEVMODE_PRIVATE_SIZE))},
        {"public-300", WithControl(0x22, Record(longPublic, 300 + DRIVER_DEVMODE_PRIVATE_SIZE))},
        {"private-claims-4220", WithControl(0x20, Record(claims, 120))},
        {"private-8", WithControl(0x1A, Record(tinyPrivate, DRIVER_DEVMODE_PUBLIC_SIZE + 8))},
        {"foreign-private", WithControl(0x20, Record(foreign, DRIVER_DEVMODE_SIZE))},
        {"out-of-range", WithControl(0x22, Record(wild, DRIVER_DEVMODE_SIZE))},
    };
}

}  // namespace korv::fuzz
