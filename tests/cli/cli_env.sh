# Shared by the command-line test scripts (sourced, not run): a fresh work folder holding a
# synthetic cartridge, and a failure count.

# cli_work WORK_FOLDER EEPROM_CART: empties the folder, enters it and writes game.z64 there.
cli_work() {
    rm -rf "$1"
    mkdir -p "$1"
    cd "$1"
    export ORVINTALE_PIN=0
    "$2" game.z64
}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
