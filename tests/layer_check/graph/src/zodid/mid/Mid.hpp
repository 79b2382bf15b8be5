#pragma once
#include "zodid/low/Low.hpp"
#include <zodid/Shared.hpp>
