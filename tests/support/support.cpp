// Fixtures shared by the tests: synthetic cartridges and a small MIPS encoder.
