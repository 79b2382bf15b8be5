#pragma once
#include "zodid/Shared.hpp"
