#pragma once
#include "zodid/low/Low.hpp"
