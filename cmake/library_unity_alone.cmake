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
  api/client/sessionservices.gen.cpp
  api/endpointupcalls.cpp
  api/server/requestaccessors.gen.cpp
  api/values/historyreadeventresult.gen.cpp
  capi/QxApplicationSettings.gen.cpp
  capi/QxClientMonitoredItemApi.cpp
  capi/QxClientRedundantMonitoredItemApi.cpp
  capi/QxClientRedundantSubscriptionApi.cpp
  capi/QxClientSubscriptionApi.cpp
  capi/QxFields.gen.cpp
  capi/QxServerBrowseApi.cpp
  capi/QxServerDiagnosticsApi.cpp
  capi/QxServerEventProperties.gen.cpp
  capi/QxValueSetters.gen.cpp
  core/client/qxclientredundantsession_connect.cpp
  core/server/publishrequestqueue.cpp
  core/server/qxcontentfiltertargetapiproxy.cpp
  core/server/qxcontentfiltertreewalker.cpp
  core/server/qxnotificationbudget.cpp
  core/server/qxserveraddressspaceroot_waitingitems.cpp
  core/server/qxserveralarmcondition.cpp
  core/server/qxserverbaseevent.cpp
  core/server/qxserverbasenode.cpp
  core/server/qxserverchangeevents.cpp
  core/server/qxservercreatemonitoreditemstransaction.cpp
  core/server/qxserverdatatransaction.cpp
  core/server/qxserverdatatype.cpp
  core/server/qxserverdeletemonitoreditemstransaction.cpp
  core/server/qxserverdeletesubscriptionstransaction.cpp
  core/server/qxserverdiagnostics.cpp
  core/server/qxserverendpoint.cpp
  core/server/qxserverendpoint_open.cpp
  core/server/qxservereventmonitoreditem.cpp
  core/server/qxserverexclusivelimitstatemachine.cpp
  core/server/qxserverfinitestatemachine.cpp
  core/server/qxservergetmonitoreditems.cpp
  core/server/qxserverlimitalarm.cpp
  core/server/qxservermethodcalltransaction.cpp
  core/server/qxservermodifymonitoreditemstransaction.cpp
  core/server/qxservermonitoreditem.cpp
  core/server/qxservernodeinsertion.cpp
  core/server/qxserverquerytransaction.cpp
  core/server/qxserverreadtransaction.cpp
  core/server/qxserverredundancy.cpp
  core/server/qxserversession.cpp
  core/server/qxserversession_publish.cpp
  core/server/qxservershelvedstatemachine.cpp
  core/server/qxservertranslatebrowsepathstransaction.cpp
  core/server/qxservertwostatevariable.cpp
  core/server/qxservertypenode.cpp
  core/server/qxserverupdatediagnostics.cpp
  core/server/qxservervaluechecks.cpp
  core/server/qxservervariable.cpp
  core/server/qxservervariablechanges.cpp
  core/server/qxservervariabletype.cpp
  core/server/qxserverview.cpp
  core/server/servernotificationmessage.cpp
  core/server/serverpublishworkitem.cpp
  core/stackadapter/foundationstack_attributes.cpp
  core/stackadapter/foundationstack_call.cpp
  core/stackadapter/foundationstack_client.cpp
  core/stackadapter/foundationstack_clientmonitoreditems.cpp
  core/stackadapter/foundationstack_clientpublish.cpp
  core/stackadapter/foundationstack_clientservices.cpp
  core/stackadapter/foundationstack_clientsubscriptions.cpp
  core/stackadapter/foundationstack_clientview.cpp
  core/stackadapter/foundationstack_createdelete.cpp
  core/stackadapter/foundationstack_crypto.cpp
  core/stackadapter/foundationstack_historyquery.cpp
  core/stackadapter/foundationstack_monitoringmode.cpp
  core/stackadapter/foundationstack_pki.cpp
  core/stackadapter/foundationstack_servermonitoreditems.cpp
  core/stackadapter/foundationstack_serviceframe.cpp
  core/stackadapter/foundationstack_sessions.cpp
  core/stackadapter/foundationstack_setup.cpp
  core/stackadapter/foundationstack_subscriptions.cpp
  core/stackadapter/foundationstack_tokens.cpp
  core/stackadapter/foundationstack_view.cpp
  core/stackadapter/securechannel.cpp
  nodeset2/UaTypesEncoder.cpp
  nodeset2/UaTypesParser.cpp
  nodeset2/UaTypesParserGenerated.cpp
  nodeset2/UaVariantParser.cpp
  platforms/linux/opcua_p_socket_ssl.cpp
  stack/core/opcua_crypto.cpp
  stack/core/opcua_listener.cpp
  stack/core/opcua_stream.cpp
  stack/securechannel/opcua_secureconnection.cpp
  stack/securechannel/opcua_securelistener.cpp
  stack/securechannel/opcua_securelistener_channelmanager.cpp
  stack/securechannel/opcua_securestream.cpp
  stack/transport/opcua_httpsstream.cpp
  stack/transport/opcua_tcplistener.cpp
  stack/transport/opcua_tcpstream.cpp
)
