// The program's one application object.
#include "trouble_shooter.h"

TroubleShooterApp theApp;
