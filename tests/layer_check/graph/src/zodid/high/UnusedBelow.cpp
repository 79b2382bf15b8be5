#include "zodid/high/High.hpp"
#include "zodid/Shared.hpp"
