// The remaining-time clock: seconds left from the record's page counters
// and timing fields, and the time of day the job should be done.
#include <algorithm>

#include "psw.h"

DWORD TimeLeftSeconds(const EMON_STATUS_BLOB* r, bool initial, uint64_t elapsedFirst, uint64_t elapsedPage) {
    if (!r || !r->dwJobOverheadMs || !r->dwPageTimeAdjustMs || !r->dwPageTimeMs) return 0;
    // Without a page count there is nothing to estimate.
    if (!r->dwTotalPages) return 0;
    // 128 bits hold every product of two 32-bit counters and any elapsed
    // time; the result is clamped afterwards.
    using Wide = __int128;
    const Wide remaining = std::max<Wide>(0, Wide(r->dwTotalPages) - Wide(r->dwPagesStarted));
    const Wide page = r->dwPageTimeMs, adjust = r->dwPageTimeAdjustMs, overhead = r->dwJobOverheadMs;
    Wide ms = 0;
    if (initial) ms = remaining * page + adjust + overhead;
    else if (r->dwPagePhase == 1) ms = remaining * page + adjust + overhead - Wide(elapsedFirst);
    else if (r->dwPagePhase == 2) ms = (remaining + 1) * page + adjust - Wide(elapsedPage);
    else return 0;
    const Wide seconds = ms / 1000;
    return DWORD(std::clamp<Wide>(seconds, 0, PSW_MAX_SECONDS_LEFT));
}

void FinishTime(const SYSTEMTIME& now, DWORD seconds, WORD& hour, WORD& minute, WORD& second) {
    const uint64_t total = uint64_t(now.wHour % 24) * 3600 + uint64_t(now.wMinute % 60) * 60 + now.wSecond % 60 + seconds;
    second = WORD(total % 60);
    minute = WORD(total / 60 % 60);
    hour = WORD(total / 3600 % 24);
}

void RecomputeTimeLeft(bool initial) {
    PswWindow& w = Win();
    RoadState& road = w.road;
    const EMON_STATUS_BLOB* r =
        w.record.size() >= sizeof(EMON_STATUS_BLOB) ? reinterpret_cast<const EMON_STATUS_BLOB*>(w.record.data()) : nullptr;
    road.secondsLeft = TimeLeftSeconds(r, initial, road.elapsedFirst, road.elapsedPage);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    FinishTime(now, road.secondsLeft, road.finishHour, road.finishMinute, road.finishSecond);
}

PswTimeLeft ComputeTimeLeft() {
    const RoadState& road = Win().road;
    return PswTimeLeft{road.secondsLeft, road.finishHour, road.finishMinute, road.finishSecond};
}
