# Three layers: mid uses low, high uses mid but not low.
set(ZODID_LAYERS "low;mid;high")
set(ZODID_LAYER_low_USES "")
set(ZODID_LAYER_low_HEADERS "${SOURCE_DIR}/include/zodid/Shared.hpp")
set(ZODID_LAYER_mid_USES "low")
set(ZODID_LAYER_mid_HEADERS "")
set(ZODID_LAYER_high_USES "mid")
set(ZODID_LAYER_high_HEADERS "")
