#include "Low.hpp"
#include "../high/High.hpp"
