#pragma once
#include "zodid/mid/Mid.hpp"
#include "../mid/Mid.hpp"
#include <vector>
