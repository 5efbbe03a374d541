"""Quick start: load Ovra and show which library and interface version it runs on."""

import ovra


def main() -> None:
    print(f"Ovra loaded from {ovra.LIBRARY_PATH}")
    print(f"contract version {ovra.CONTRACT_VERSION}")


if __name__ == "__main__":
    main()
