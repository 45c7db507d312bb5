int tapsentry_stub_xi;   /* no XInput entry points at all */
