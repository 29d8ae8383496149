// The two animation players. A printing display plays one pass of its
// frames per started page; passes of consecutive pages run on players A
// and B, so that they may overlap.
#include <algorithm>

#include "psw.h"

namespace {

AnimationPlayer& Player(int which) { return which ? Win().playerB : Win().playerA; }
UINT TimerOf(int which) { return which ? PSW_TIMER_PLAYER_B : PSW_TIMER_PLAYER_A; }

UINT Duration(DWORD frame) {
    const PSW_DISPLAY& d = Win().display;
    return frame < d.cFrames && d.pFrames ? UINT(std::max<DWORD>(1, d.pFrames[frame].dwDuration)) : 1;
}

void InvalidateAnimation() {
    const PswWindow& w = Win();
    if (w.animation) InvalidateRect(w.animation, nullptr, FALSE);
    if (w.message) InvalidateRect(w.message, nullptr, FALSE);
}

}  // namespace

void StartPlayer(int which) {
    const PSW_DISPLAY& d = Win().display;
    if (!d.cFrames || !d.pFrames) return;
    AnimationPlayer& player = Player(which);
    player.running = true;
    player.frame = 0;
    ArmPswTimer(TimerOf(which), Duration(0));
    InvalidateAnimation();
}

void StopPlayers() {
    for (int which : {0, 1}) {
        KillPswTimer(TimerOf(which));
        Player(which).running = false;
    }
}

void TickPlayer(int which) {
    PswWindow& w = Win();
    const UINT timer = TimerOf(which);
    if (!w.timer[timer]) return;  // a tick left over from a stopped player
    AnimationPlayer& player = Player(which);
    const PSW_DISPLAY& d = w.display;
    if (player.frame + 1 < d.cFrames) {
        ++player.frame;
        ArmPswTimer(timer, Duration(player.frame));
    } else if (d.dwAnimation == PSW_ANIM_LOOP && d.cFrames) {
        player.frame = 0;
        ArmPswTimer(timer, Duration(0));
    } else {
        KillPswTimer(timer);
        player.running = false;
    }
    InvalidateAnimation();
}
