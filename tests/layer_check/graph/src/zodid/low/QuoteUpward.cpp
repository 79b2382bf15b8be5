#include "zodid/low/Low.hpp"
#include "zodid/high/High.hpp"
