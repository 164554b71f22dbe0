# The library's sources that OSTRIK_LIBRARY_UNITY compiles alone, relative to
# the source folder. A unit is sixteen sources one after the other, so every
# file-local name (anonymous namespace, static, a macro not undefined at the
# file's end) is seen by the sources after it in its unit. The sources below
# still define such helpers under names others use too (cSource, Good(),
# Status(), code() ...), or make names ambiguous for the sources after them
# (using directives and declarations at file scope), or are generated; most
# of the rest had their helpers renamed after their file (GoodValueStructCopy)
# so that they can share a unit. A source added to the library that clashes
# fails the ThreadSanitizer stage's build with a redefinition or an
# ambiguity: give its helper a name of its own, or add it here. Adding or
# removing a source shifts every later unit, so a pair that never met may
# meet then.
set(OSTRIK_LIBRARY_UNITY_ALONE
  core/server/qxserveralarmcondition.cpp
  core/server/qxserverbasenode.cpp
  core/server/qxserverchangeevents.cpp
  core/server/qxserverdatatype.cpp
  core/server/qxserverdiagnostics.cpp
  core/server/qxserverendpoint.cpp
  core/server/qxserverendpoint_open.cpp
  core/server/qxservereventmonitoreditem.cpp
  core/server/qxserverexclusivelimitstatemachine.cpp
  core/server/qxserverfinitestatemachine.cpp
  core/server/qxserverlimitalarm.cpp
  core/server/qxservermethodcalltransaction.cpp
  core/server/qxservermonitoreditem.cpp
  core/server/qxservernodeinsertion.cpp
  core/server/qxserverquerytransaction.cpp
  core/server/qxserverredundancy.cpp
  core/server/qxserversession.cpp
  core/server/qxserversession_publish.cpp
  core/server/qxservershelvedstatemachine.cpp
  core/server/qxservertypenode.cpp
  core/server/qxserverupdatediagnostics.cpp
  core/server/qxservervaluechecks.cpp
  core/server/qxservervariable.cpp
  core/server/qxservervariablechanges.cpp
  core/server/qxservervariabletype.cpp
  core/server/servernotificationmessage.cpp
  core/server/serverpublishworkitem.cpp
  core/stackadapter/foundationstack_call.cpp
  core/stackadapter/foundationstack_client.cpp
  core/stackadapter/foundationstack_clientmonitoreditems.cpp
  core/stackadapter/foundationstack_clientpublish.cpp
  core/stackadapter/foundationstack_clientservices.cpp
  core/stackadapter/foundationstack_clientsubscriptions.cpp
  core/stackadapter/foundationstack_clientview.cpp
  core/stackadapter/foundationstack_crypto.cpp
  core/stackadapter/foundationstack_monitoringmode.cpp
  core/stackadapter/foundationstack_servermonitoreditems.cpp
  core/stackadapter/foundationstack_serviceframe.cpp
  core/stackadapter/foundationstack_sessions.cpp
  core/stackadapter/foundationstack_subscriptions.cpp
  core/stackadapter/securechannel.cpp
  nodeset2/UaTypesEncoder.cpp
  nodeset2/UaTypesParser.cpp
  nodeset2/UaTypesParserGenerated.cpp
  nodeset2/UaVariantParser.cpp
  platforms/linux/opcua_p_socket_ssl.cpp
  stack/securechannel/opcua_secureconnection.cpp
  stack/securechannel/opcua_securelistener.cpp
  stack/securechannel/opcua_securelistener_channelmanager.cpp
  stack/securechannel/opcua_securestream.cpp
  stack/transport/opcua_httpsstream.cpp
  stack/transport/opcua_tcplistener.cpp
  stack/transport/opcua_tcpstream.cpp
)
