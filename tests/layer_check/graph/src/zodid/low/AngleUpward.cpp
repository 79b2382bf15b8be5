#include "Low.hpp"
#include <zodid/high/High.hpp>
