// placeholder, replaced by the bridge script
