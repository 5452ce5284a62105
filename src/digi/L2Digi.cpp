// digipeater engine
