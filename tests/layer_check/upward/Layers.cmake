set(ZODID_LAYERS "low;high")
set(ZODID_LAYER_low_HEADERS "${SOURCE_DIR}/include/zodid/Shared.hpp")
set(ZODID_LAYER_high_HEADERS "")
